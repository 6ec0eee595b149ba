#pragma once

// Who calls a command: where the page comes from and in which window and web view it runs.

#include <string>
#include <variant>

namespace mivon::acl {

// The shell's local asset origin, which serves the program's own pages.
struct LocalOrigin {};

struct Caller {
  // The page's origin as the web engine reports it: the local asset origin, or a remote origin
  // text such as "https://docs.example.com" or "http://localhost:8080".
  std::variant<LocalOrigin, std::string> origin;
  std::string window;
  std::string webview;
};

}  // namespace mivon::acl
