#pragma once

// Runs a script in a window's page and waits for its result, from a thread other than the main
// thread (the main thread must be free to run the page).

#include <chrono>
#include <string>

#include "json/json.h"
#include "platform/window.h"

namespace mivon::platform::gtk {

// `body` is the body of an async function; its result (awaited) comes back as JSON, an exception
// as the error text.
Result<json::Value> evaluate_and_wait(const Window& window, const std::string& body,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace mivon::platform::gtk
