#pragma once

// Downloads: the hook that records each finished download and tells the pages, and the command that
// shows a recorded file in the file manager.

#include <filesystem>
#include <string>
#include <string_view>

#include "json/json.h"
#include "base/result.h"
#include "platform/app.h"
#include "platform/events.h"
#include "state/desktop.h"

namespace mivon {

// The path's components: split at "/", a leading "/" gives the root component "/", empty pieces
// go, and "." goes unless it opens a relative path. ".." and everything else stay, byte for byte.
PathComponents path_components(std::string_view path);

// The `DownloadFinished` payload: {"name": the last component when it is a name, else "", "path":
// the whole path}, invalid UTF-8 replaced by U+FFFD.
json::Value download_finished_payload(std::string_view path);

// The download hook of every app window: allows every download and leaves the proposed destination
// alone; a successful finish is recorded and sent to the window's label as "download-finished".
// Main thread.
bool handle_download(const platform::Window& window, platform::DownloadEvent& event);

// Shows a file that this run downloaded in the file manager. Answers null, or "Mivon didn't
// download that file." or "Couldn't show the file.". It waits for the file manager: a task.
Result<json::Value> reveal_download(const platform::App& app, const std::string& path);

}  // namespace mivon
