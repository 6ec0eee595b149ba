/*
 * Routes a command call, by its exact name, to a handler in a fixed table, and either runs the
 * handler at once or moves the call into a spawned task. Each handler reads its arguments with the
 * command_args getters, rejects on the first one that fails, and otherwise calls the feature
 * function and resolves with its JSON form or with null. The sign-in commands first check the
 * calling page's origin. An unknown name returns false, and the call is left unanswered here.
 */
#include "main/dispatch_command.h"

#include <algorithm>
#include <string_view>

#include "commands/open_html_page_link.h"
#include "config/app_context.h"
#include "downloads/downloads.h"
#include "commands/set_unread_count.h"
#include "links/policies.h"
#include "sign_in/sign_in.h"
#include "main/command_args.h"
#include "state/desktop.h"
#include "updates/update_task.h"
#include "workspace/open_workspace.h"
#include "workspace/settings_file.h"
#include "workspace/workspace_list.h"

namespace mivon {

namespace {

// One row of the command table; the handler is a plain function pointer, so a row can be constexpr
// and copied into a task.
struct CommandEntry {
  std::string_view name;
  // Runs on a runtime worker instead of the main thread; the task answers the call.
  bool runs_in_task = false;
  // Takes the arguments, runs the body and answers the call.
  void (*handle)(const platform::CommandCall& call);
};

// Used for bodies that already return Result<json::Value>; the rest resolve or reject by hand.
void answer(const platform::CommandCall& call, const Result<json::Value>& result) {
  if (result) {
    call.responder.resolve(*result);
  } else {
    call.responder.reject(result.error());
  }
}

void handle_set_unread_count(const platform::CommandCall& call) {
  const auto count = u32_arg(call.name, "count", call.payload);
  // reject returns void, so returning its call both answers and leaves the handler.
  if (!count) return call.responder.reject(count.error());
  // set_unread_count's return value is resolved as is, with no error path.
  call.responder.resolve(set_unread_count(call.window, *count));
}

void handle_open_html_page_link(const platform::CommandCall& call) {
  const platform::App app = call.window->app();
  const auto address = string_arg(call.name, "url", call.payload);
  if (!address) return call.responder.reject(address.error());
  answer(call, open_html_page_link(app->opener(), *address));
}

void handle_workspaces(const platform::CommandCall& call) {
  const platform::App app = call.window->app();
  // Takes no arguments; the payload is never read.
  call.responder.resolve(view_to_json(list_workspaces(*app.state<Desktop>(), app->context().config)));
}

void handle_forget_workspace(const platform::CommandCall& call) {
  const platform::App app = call.window->app();
  const auto origin = string_arg(call.name, "origin", call.payload);
  if (!origin) return call.responder.reject(origin.error());
  const auto view = forget_workspace(*app.state<Desktop>(), app->context().config, *origin);
  if (!view) return call.responder.reject(view.error());
  call.responder.resolve(view_to_json(*view));
}

// Runs in a task: the server check blocks this worker, not the main thread.
void handle_open_workspace(const platform::CommandCall& call) {
  const platform::App app = call.window->app();
  const auto address = string_arg(call.name, "address", call.payload);
  if (!address) return call.responder.reject(address.error());
  // A missing or null page is passed on as none.
  const auto page = optional_string_arg(call.name, "page", call.payload);
  if (!page) return call.responder.reject(page.error());
  const auto workspace = open_workspace(app, call.window, *address, *page);
  if (!workspace) return call.responder.reject(workspace.error());
  call.responder.resolve(workspace_to_json(*workspace));
}

void handle_switch_workspace(const platform::CommandCall& call) {
  const auto shown = switch_workspace(call.window);
  if (!shown) return call.responder.reject(shown.error());
  call.responder.resolve(nullptr);
}

// Only the current workspace's own pages may sign in; any other caller gets the same refusal as a
// command it was never granted.
bool refuse_other_origins(const platform::CommandCall& call) {
  const platform::App app = call.window->app();
  // The origin check comes before any argument is read, so a refused caller gets this refusal even
  // with malformed arguments.
  if (may_sign_in(*app.state<Desktop>(), call.page_origin)) return false;
  // For example "Command start_sign_in not allowed by ACL".
  call.responder.reject("Command " + call.name + " not allowed by ACL");
  return true;
}

void handle_start_sign_in(const platform::CommandCall& call) {
  if (refuse_other_origins(call)) return;
  const auto next = optional_string_arg(call.name, "next", call.payload);
  if (!next) return call.responder.reject(next.error());
  const auto started = start_sign_in(call.window->app(), *next);
  if (!started) return call.responder.reject(started.error());
  call.responder.resolve(sign_in_start_to_json(*started));
}

void handle_finish_sign_in(const platform::CommandCall& call) {
  if (refuse_other_origins(call)) return;
  const auto code = string_arg(call.name, "code", call.payload);
  if (!code) return call.responder.reject(code.error());
  const auto finished = finish_sign_in(call.window->app(), *code);
  if (!finished) return call.responder.reject(finished.error());
  call.responder.resolve(nullptr);
}

// Runs in a task: the file manager may take a while to answer.
void handle_reveal_download(const platform::CommandCall& call) {
  const auto path = string_arg(call.name, "path", call.payload);
  if (!path) return call.responder.reject(path.error());
  answer(call, reveal_download(call.window->app(), *path));
}

// Never answers: the process ends first.
void handle_restart_to_update(const platform::CommandCall& call) {
  // No responder call is made on any path.
  restart_to_update(call.window->app());
}

// The commands the program takes, compared by exact name.
constexpr CommandEntry commands[] = {
    {"set_unread_count", false, handle_set_unread_count},
    {"open_html_page_link", false, handle_open_html_page_link},
    {"workspaces", false, handle_workspaces},
    {"forget_workspace", false, handle_forget_workspace},
    {"open_workspace", true, handle_open_workspace},
    {"reveal_download", true, handle_reveal_download},
    {"switch_workspace", false, handle_switch_workspace},
    {"start_sign_in", false, handle_start_sign_in},
    {"finish_sign_in", false, handle_finish_sign_in},
    {"restart_to_update", false, handle_restart_to_update},
};

}  // namespace

// The call is taken by value so that it can be moved into a task.
bool dispatch_command(platform::CommandCall call) {
  const auto entry = std::find_if(std::begin(commands), std::end(commands),
                                  [&](const CommandEntry& c) { return c.name == call.name; });
  if (entry == std::end(commands)) return false;
  if (entry->runs_in_task) {
    // The app is read before the call is moved into the lambda, since the capture leaves the local
    // call moved-from.
    const platform::App app = call.window->app();
    // The function returns true right away, before the task runs, and the task answers the call
    // when it finishes.
    app.spawn([handle = entry->handle, call = std::move(call)] { handle(call); });
  } else {
    entry->handle(call);
  }
  return true;
}

}  // namespace mivon
