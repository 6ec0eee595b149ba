// The menu bar's shortcuts and page zoom, and downloads, in the real web view: keys reach the page
// before the menu, downloads land under fresh names in the download folder and reach listening
// pages, and a download cut short counts as failed.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <map>

#include "downloads/downloads.h"
#include "gtk/download_names.h"
#include "gtk/test_hooks.h"
#include "integration/harness.h"
#include "state/desktop.h"
#include "support/scratch_folder.h"
#include "url/utf8.h"
#include "windows/app_windows.h"
#include "workspace/grants.h"

namespace mivon::integration {
namespace {

using platform::gtk::create_unique_file;
using platform::gtk::download_file_name;

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The menu bar as the main window shows it: each menu's title, its entries' texts and the shortcut
// shown beside each, as the program's menu description and the shell's standard items make them.
TEST(MenuBar, ShowsEachMenuWithItsItemsAndShortcuts) {
  const auto menus = platform::gtk::shown_menu_bar(the_app, "main");
  ASSERT_TRUE(menus.ok()) << menus.error();
  using Menu = platform::gtk::ShownMenu;
  const std::vector<Menu> expected = {
      {"Mivon", {"About Mivon", "---", "Use a Different Server\xe2\x80\xa6\tShift+Ctrl+O", "---", "Quit\tCtrl+Q"}},
      {"File", {"New Window\tShift+Ctrl+N", "Open in Browser\tShift+Ctrl+B", "---", "Close Window\tCtrl+W"}},
      {"Edit",
       {"Undo\tCtrl+Z", "Redo\tShift+Ctrl+Z", "---", "Cut\tCtrl+X", "Copy\tCtrl+C", "Paste\tCtrl+V",
        "Select All\tCtrl+A"}},
      {"View",
       {"Reload\tCtrl+R", "---", "Actual Size\tCtrl+0", "Zoom In\tCtrl+=", "Zoom Out\tCtrl+-", "---",
        "Full Screen\tF11"}},
      {"Go", {"Back\tAlt+Left", "Forward\tAlt+Right"}},
      {"Window", {"Minimize\tCtrl+M", "Zoom", "---", "Bring All to Front"}},
  };
  ASSERT_EQ(menus->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].title);
    EXPECT_EQ((*menus)[i].title, expected[i].title);
    EXPECT_EQ((*menus)[i].entries, expected[i].entries);
  }
}

TEST(DownloadNames, SuggestionsBecomeFileNames) {
  struct Case {
    std::string suggested;
    std::string name;
  };
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {"a/b.txt", "a_b.txt"},
      {".hidden", ".hidden"},
      // The engine's partial file, the name and ".wkdownload", must fit in 255 bytes as well.
      {std::string(300, 'x') + ".pdf", std::string(240, 'x') + ".pdf"},
      {std::string(240, 'x') + ".pdf", std::string(240, 'x') + ".pdf"},
      {std::string(241, 'x') + ".pdf", std::string(240, 'x') + ".pdf"},
      // Shortened between UTF-8 sequences: 79 three-byte letters after the "a" fit, not 79.67.
      {"a" + repeated("\xe6\x96\x87", 90) + ".pdf", "a" + repeated("\xe6\x96\x87", 79) + ".pdf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(download_file_name(c.suggested), c.name) << c.suggested;
    EXPECT_LE(download_file_name(c.suggested).size(), 244u);
  }
}

TEST(DownloadNames, ATakenNameIsNeverOverwritten) {
  const testing::ScratchFolder folder;
  std::ofstream(folder.path() / "report.pdf") << "mine";
  const auto first = create_unique_file(folder.path(), "report.pdf");
  const auto second = create_unique_file(folder.path(), "report.pdf");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->filename(), "report (2).pdf");
  EXPECT_EQ(second->filename(), "report (3).pdf");
  EXPECT_EQ(testing::read_bytes(folder.path() / "report.pdf"), "mine");

  const std::string long_name = std::string(300, 'x') + ".pdf";
  const auto a = create_unique_file(folder.path(), download_file_name(long_name));
  const auto b = create_unique_file(folder.path(), download_file_name(long_name));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(b->filename().string(), std::string(236, 'x') + " (2).pdf");
  // A link where the name would be is not followed.
  std::filesystem::create_symlink(folder.path() / "elsewhere", folder.path() / "link");
  const auto linked = create_unique_file(folder.path(), "link");
  ASSERT_TRUE(linked.ok());
  EXPECT_EQ(linked->filename(), "link (2)");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "elsewhere"));
}

// Pages and files from loopback; the short file announces more than it sends.
class Server {
 public:
  Server() {
    server_.Get("/keys.html", [](const httplib::Request& req, httplib::Response& res) {
      const std::string prevent = req.has_param("prevent") ? req.get_param_value("prevent") : "";
      res.set_content(
          "<!doctype html><title>Keys</title><textarea id=t>text</textarea><script>"
          "window.keys = []; const t = document.getElementById('t'); t.focus();"
          "addEventListener('keydown', (e) => {"
          "  const name = (e.ctrlKey ? 'Ctrl+' : '') + (e.shiftKey ? 'Shift+' : '') + (e.altKey ? 'Alt+' : '') + e.key;"
          "  window.keys.push(name);"
          "  if (name === " + json::write_compact(prevent) + ") e.preventDefault();"
          "}, true);</script>",
          "text/html");
    });
    server_.Get("/file", [](const httplib::Request& req, httplib::Response& res) {
      std::string encoded;
      for (const char c : req.get_param_value("name")) {
        static constexpr char hex[] = "0123456789ABCDEF";
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '.' || c == '-') {
          encoded += c;
        } else {
          encoded += {'%', hex[byte >> 4], hex[byte & 15]};
        }
      }
      res.set_header("Content-Disposition", "attachment; filename*=UTF-8''" + encoded);
      res.set_content("downloaded bytes", "application/octet-stream");
    });
    server_.Get("/short", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Disposition", "attachment; filename=\"short.bin\"");
      res.set_content_provider(100000, "application/octet-stream",
                               [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset >= 50000) return false;  // the connection drops
                                 const std::string half(50000, 'x');
                                 sink.write(half.data(), half.size());
                                 return true;
                               });
    });
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Server() {
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  url::Url page(const std::string& path) const { return *url::parse(origin() + path); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Answers each connection with the bytes given for the request's path, written raw, so that a body
// can end short of its announced length the ways real servers end it. The server closes its side
// after the answer and waits for the engine to close its own, so the engine sees a clean end of the
// stream, never a reset. Each connection has a thread of its own: the engine may open one it does
// not use at once.
class RawServer {
 public:
  explicit RawServer(std::map<std::string, std::string> answers) : answers_(std::move(answers)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(listener_, 8) == 0 &&
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    stopping_ = true;
    thread_.join();
    for (std::thread& worker : workers_) worker.join();
    ::close(listener_);
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  // Waits for `fd` to become readable; false when the server stops first.
  bool readable(int fd) const {
    while (!stopping_) {
      pollfd entry{fd, POLLIN, 0};
      if (::poll(&entry, 1, 50) > 0) return true;
    }
    return false;
  }

  void serve() {
    while (readable(listener_)) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0) workers_.emplace_back([this, connection] { answer(connection); });
    }
  }

  void answer(int connection) const {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && readable(connection)) {
      const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    const auto start = request.find(' ') + 1;
    const auto path = request.substr(start, request.find(' ', start) - start);
    if (const auto found = answers_.find(path); found != answers_.end()) {
      const std::string& bytes = found->second;
      for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t wrote = ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0) break;
        sent += static_cast<std::size_t>(wrote);
      }
    }
    ::shutdown(connection, SHUT_WR);
    while (readable(connection) && ::recv(connection, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(connection);
  }

  const std::map<std::string, std::string> answers_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
  std::vector<std::thread> workers_;  // the accepting thread's own until it has ended
};

// An attachment answer: the status line's version, then the headers and the body as given.
std::string attachment(const std::string& version, const std::string& name, const std::string& headers,
                       const std::string& body) {
  return version + " 200 OK\r\nContent-Type: application/octet-stream\r\n"
                   "Content-Disposition: attachment; filename=\"" + name + "\"\r\n" + headers + "\r\n" + body;
}

std::uint32_t crc32(const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : data) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The gzip form of `data` in stored blocks, as a compressor writes data it cannot shrink: a little
// longer than the data itself.
std::string gzip_stored(const std::string& data) {
  const auto little = [](std::uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFFu);
    return out;
  };
  std::string out = {'\x1f', '\x8b', '\x08', '\0', '\0', '\0', '\0', '\0', '\0', '\xff'};
  std::size_t offset = 0;
  do {
    const std::size_t size = std::min<std::size_t>(65535, data.size() - offset);
    out += offset + size == data.size() ? '\x01' : '\x00';
    out += little(static_cast<std::uint32_t>(size), 2) + little(static_cast<std::uint32_t>(~size & 0xFFFFu), 2);
    out.append(data, offset, size);
    offset += size;
  } while (offset < data.size());
  return out + little(crc32(data), 4) + little(static_cast<std::uint32_t>(data.size()), 4);
}

class MenuAndDownloads : public ::testing::Test {
 protected:
  void SetUp() override {
    main = get_main_window(the_app);
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(allow_workspace_ipc(the_app, server.origin()).ok());
  }
  void TearDown() override {
    (void)main->set_zoom(1.0);
    the_app.state<Desktop>()->zoom_levels.with([](auto& levels) { levels.clear(); });
  }

  json::Value keys_seen() { return *run(main, "return window.keys;"); }

  void press(const std::string& accelerator) {
    ASSERT_TRUE(platform::gtk::press_keys(the_app, "main", accelerator).ok()) << accelerator;
  }

  // Presses keys, then a marker key the page takes, and waits until the page has seen the marker:
  // every key pressed before it has been through the page and back by then.
  void press_and_settle(const std::vector<std::string>& accelerators) {
    for (const auto& a : accelerators) press(a);
    press("F2");
    ASSERT_TRUE(wait_for(main, "window.keys.includes('F2')"));
    ASSERT_TRUE(run(main, "await new Promise((r) => setTimeout(r, 200)); window.keys = window.keys.filter((k) => k !== 'F2'); return true;").ok());
  }

  platform::Window main;
  Server server;
};

TEST_F(MenuAndDownloads, EditingKeysReachThePageBeforeTheMenu) {
  open(main, server.page("/keys.html"));
  const auto before = menu_events().size();
  press_and_settle({"Ctrl+Z", "Ctrl+C", "Ctrl+V", "Ctrl+X", "Ctrl+A", "Ctrl+Shift+Z"});
  EXPECT_EQ(keys_seen(), (json::Value{"Ctrl+z", "Ctrl+c", "Ctrl+v", "Ctrl+x", "Ctrl+a", "Ctrl+Shift+z"}));
  EXPECT_EQ(menu_events().size(), before);  // the editing items are not custom: no menu event
}

TEST_F(MenuAndDownloads, AKeyThePageTakesNeverReachesTheMenu) {
  open(main, server.page("/keys.html?prevent=Ctrl%2B%3D"));
  const auto before = menu_events().size();
  press_and_settle({"CmdOrCtrl+="});
  EXPECT_EQ(keys_seen(), (json::Value{"Ctrl+="}));
  EXPECT_EQ(menu_events().size(), before);
  EXPECT_EQ(*run(main, "return window.outerWidth > 0 && window.devicePixelRatio;"), 1);
}

TEST_F(MenuAndDownloads, KeysThePageLeavesChooseMenuItemsAndZoomThePage) {
  open(main, server.page("/keys.html"));
  const auto before = menu_events().size();
  const auto width = *run(main, "return window.innerWidth;");
  press_and_settle({"CmdOrCtrl+=", "CmdOrCtrl+="});
  auto events = menu_events();
  EXPECT_EQ(std::vector<std::string>(events.begin() + static_cast<std::ptrdiff_t>(before), events.end()),
            (std::vector<std::string>{"zoom-in", "zoom-in"}));
  EXPECT_EQ(the_app.state<Desktop>()->zoom_levels.copy().at("main"), 1.2000000000000002);
  EXPECT_LT(run(main, "return window.innerWidth;")->get<double>(), width.get<double>());

  // Out of the text field, which would take "[" and "]" as text.
  ASSERT_TRUE(run(main, "document.activeElement.blur(); return true;").ok());
  press_and_settle({"CmdOrCtrl+0"});
  EXPECT_EQ(menu_events().back(), "actual-size");
  EXPECT_EQ(*run(main, "return window.innerWidth;"), width);
  press("Cmd+[");  // the page goes back, so no marker key can follow
  for (int i = 0; i < 200 && menu_events().back() != "back"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(menu_events().back(), "back");
}

// Alt+Left and Alt+Right go through history before the page sees them, also from a text field.
TEST_F(MenuAndDownloads, AltArrowsGoBackAndForward) {
  open(main, server.page("/keys.html?first"));
  open(main, server.page("/keys.html?second"));
  press("Alt+Left");
  EXPECT_TRUE(wait_for(main, "location.search === '?first' && document.readyState === 'complete'"));
  press("Alt+Right");
  EXPECT_TRUE(wait_for(main, "location.search === '?second'"));
}

// Brings forward the windows the user sees, never one the program keeps hidden (the main window
// after its close button, which the next launch shows again).
TEST_F(MenuAndDownloads, BringAllToFrontShowsNoHiddenWindow) {
  platform::WindowSpec spec;
  spec.label = "bring-all-shown";
  spec.address = server.page("/keys.html");
  spec.inner_size = {400, 300};
  spec.visible = true;
  const auto shown = the_app->build_window(std::move(spec));
  ASSERT_TRUE(shown.ok()) << shown.error();
  ASSERT_TRUE(main->hide().ok());

  ASSERT_TRUE(platform::gtk::choose_menu_action(the_app, "bring-all-to-front").ok());
  const auto main_visible = main->is_visible();
  const auto shown_visible = (*shown)->is_visible();
  ASSERT_TRUE(main_visible.ok() && shown_visible.ok());
  EXPECT_FALSE(*main_visible) << "the hidden main window was shown";
  EXPECT_TRUE(*shown_visible);
  (void)(*shown)->hide();
  ASSERT_TRUE(main->show().ok());
}

// A page of the program's own server listens for downloads without a target.
void listen_for_downloads(const platform::Window& window) {
  ASSERT_TRUE(run(window,
                  "window.got = [];"
                  "await window.__mivonBridge.listen('download-finished', (e) => window.got.push(e.payload));"
                  "return true;")
                  .ok());
}

void start_download(const platform::Window& window, const std::string& path) {
  ASSERT_TRUE(run(window, "const a = document.createElement('a'); a.href = " + json::write_compact(path) +
                              "; document.body.append(a); a.click(); return true;")
                  .ok());
}

// Waits until a download has been given its file in `folder`, a name starting with `stem`. A link
// to an attachment is a navigation until the answer comes, and a second one clicked before then
// would cancel the first: a download started after another waits for this.
void wait_for_file(const std::filesystem::path& folder, const std::string& stem) {
  for (int attempt = 0; attempt < 400; ++attempt) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().filename().string().rfind(stem, 0) == 0) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  FAIL() << "no file " << stem << "* in " << folder;
}

TEST_F(MenuAndDownloads, DownloadsLandUnderFreshNamesAndReachListeningPages) {
  const auto folder = platform::gtk::download_folder();
  std::filesystem::create_directories(folder);
  const std::string name = "r\xc3\xa9sum\xc3\xa9 'final'.txt";
  std::filesystem::remove(folder / name);
  std::ofstream(folder / "taken.txt") << "keep me";

  open(main, server.page("/keys.html"));
  listen_for_downloads(main);
  start_download(main, "/file?name=" + httplib::detail::encode_query_param(name));
  ASSERT_TRUE(wait_for(main, "window.got.length === 1"));
  start_download(main, "/file?name=taken.txt");
  ASSERT_TRUE(wait_for(main, "window.got.length === 2"));

  const auto got = *run(main, "return window.got;");
  const std::string first = (folder / name).string();
  EXPECT_TRUE(same(got[0], json::Value{{"name", name}, {"path", first}}));
  EXPECT_EQ(testing::read_bytes(first), "downloaded bytes");
  EXPECT_EQ(got[1]["name"], "taken (2).txt");
  EXPECT_EQ(testing::read_bytes(folder / "taken.txt"), "keep me");
  EXPECT_EQ(testing::read_bytes(folder / "taken (2).txt"), "downloaded bytes");

  // The recorded file can be revealed; the bus has no file manager here, so the folder is opened,
  // and with no handler for folders either the command says so.
  const auto revealed = invoke(main, "reveal_download", "{path: " + json::write_compact(first) + "}");
  EXPECT_TRUE(same(revealed, json::Value{{"ok", true}, {"value", nullptr}}) ||
              same(revealed, json::Value{{"ok", false}, {"value", "Couldn't show the file."}}))
      << revealed;
  EXPECT_TRUE(same(invoke(main, "reveal_download", "{path: " + json::write_compact((folder / "taken.txt").string()) + "}"),
                   json::Value{{"ok", false}, {"value", "Mivon didn't download that file."}}));
}

// Names as long as document titles get: each is saved under a name that leaves the engine room for
// its partial file, with its extension and whole characters, and announced.
TEST_F(MenuAndDownloads, DownloadsWithLongNamesAreSavedAndAnnounced) {
  const auto folder = platform::gtk::download_folder();
  std::filesystem::create_directories(folder);
  const std::string cjk = "\xe6\x96\x87";  // three bytes
  const std::vector<std::string> suggested = {
      std::string(240, 'a') + ".pdf",            // 244 bytes
      std::string(241, 'b') + ".pdf",            // 245
      std::string(251, 'c') + ".pdf",            // 255
      std::string(266, 'd') + ".pdf",            // 270
      "e" + repeated(cjk, 81) + ".txt",   // 248, cut inside a letter if cut at 244
      repeated(cjk, 90),                          // 270, no extension
  };
  open(main, server.page("/keys.html"));
  listen_for_downloads(main);
  for (std::size_t i = 0; i < suggested.size(); ++i) {
    start_download(main, "/file?name=" + httplib::detail::encode_query_param(suggested[i]));
    ASSERT_TRUE(wait_for(main, "window.got.length === " + std::to_string(i + 1))) << suggested[i].size();
  }
  const auto got = *run(main, "return window.got;");
  for (std::size_t i = 0; i < suggested.size(); ++i) {
    const std::string name = got[i]["name"].get<std::string>();
    const std::string path = got[i]["path"].get<std::string>();
    EXPECT_EQ(name, download_file_name(suggested[i]));
    EXPECT_LE(name.size(), 244u);
    EXPECT_EQ(name.substr(0, 3), suggested[i].substr(0, 3));
    if (suggested[i].size() <= 244) {
      EXPECT_EQ(name, suggested[i]);
    }
    if (const auto dot = suggested[i].rfind('.'); dot != std::string::npos) {
      EXPECT_EQ(name.substr(name.size() - 4), suggested[i].substr(dot)) << name;
    }
    EXPECT_EQ(url::utf8_sanitize(name), name) << "cut inside a character";
    EXPECT_EQ(path, (folder / name).string());
    EXPECT_EQ(testing::read_bytes(path), "downloaded bytes") << name;
    std::filesystem::remove(path);
  }
}

TEST_F(MenuAndDownloads, ADownloadCutShortSendsNothingAndCannotBeRevealed) {
  const auto folder = platform::gtk::download_folder();
  std::filesystem::create_directories(folder);
  open(main, server.page("/keys.html"));
  listen_for_downloads(main);
  std::filesystem::remove(folder / "short.bin");
  start_download(main, "/short");
  wait_for_file(folder, "short");
  // Then a whole one: once its event is in, the short one has ended too.
  start_download(main, "/file?name=after-short.txt");
  ASSERT_TRUE(wait_for(main, "window.got.length >= 1"));
  ASSERT_TRUE(run(main, "await new Promise((r) => setTimeout(r, 1000)); return true;").ok());
  const auto got = *run(main, "return window.got;");
  ASSERT_EQ(got.size(), 1u) << got;
  EXPECT_EQ(got[0]["name"], "after-short.txt");
  const auto downloads = the_app.state<Desktop>()->downloads.copy();
  for (const auto& path : downloads) EXPECT_NE(path.back().rfind("short", 0), 0u) << path.back();
  EXPECT_TRUE(same(invoke(main, "reveal_download", "{path: " + json::write_compact((folder / "short.bin").string()) + "}"),
                   json::Value{{"ok", false}, {"value", "Mivon didn't download that file."}}));
}

// The engine reports these bodies, shorter than announced, as finished: the program must not.
TEST_F(MenuAndDownloads, BodiesEndingShortOfTheirLengthSendNothing) {
  const std::string half(50000, 'x');
  const std::string announced = "Content-Length: 100000\r\n";
  const std::map<std::string, std::string> answers = {
      {"/closing", attachment("HTTP/1.1", "closing.bin", announced + "Connection: close\r\n", half)},
      {"/old", attachment("HTTP/1.0", "old.bin", announced, half)},
      {"/whole", attachment("HTTP/1.1", "whole.bin", "Content-Length: 5\r\nConnection: close\r\n", "whole")},
  };
  const RawServer raw(answers);
  const auto folder = platform::gtk::download_folder();
  std::filesystem::create_directories(folder);
  // Each case on its own, so that a failure of one still runs the next.
  const auto check = [&](const std::string& name) {
    SCOPED_TRACE(name);
    open(main, server.page("/keys.html"));
    listen_for_downloads(main);
    start_download(main, raw.origin() + "/" + name);
    wait_for_file(folder, name);
    start_download(main, raw.origin() + "/whole");
    ASSERT_TRUE(wait_for(main, "window.got.length >= 1"));
    ASSERT_TRUE(run(main, "await new Promise((r) => setTimeout(r, 1000)); return true;").ok());
    const auto got = *run(main, "return window.got;");
    ASSERT_EQ(got.size(), 1u) << got;
    EXPECT_EQ(got[0]["name"].get<std::string>().rfind("whole", 0), 0u) << got;
    EXPECT_TRUE(same(invoke(main, "reveal_download",
                            "{path: " + json::write_compact((folder / (name + ".bin")).string()) + "}"),
                     json::Value{{"ok", false}, {"value", "Mivon didn't download that file."}}));
  };
  check("closing");
  check("old");
}

// A compressed body announces the length of its compressed form; what arrives is the data.
TEST_F(MenuAndDownloads, ACompressedDownloadLongerThanItsDataArrives) {
  std::string data;
  std::uint32_t state = 12345;
  for (int i = 0; i < 60000; ++i) {
    state = state * 1103515245u + 12345u;
    data += static_cast<char>(state >> 24);
  }
  const std::string encoded = gzip_stored(data);
  ASSERT_GT(encoded.size(), data.size());
  const RawServer raw({{"/packed", attachment("HTTP/1.1", "packed.bin",
                                              "Content-Encoding: gzip\r\nContent-Length: " +
                                                  std::to_string(encoded.size()) + "\r\n",
                                              encoded)}});
  const auto folder = platform::gtk::download_folder();
  std::filesystem::create_directories(folder);
  std::filesystem::remove(folder / "packed.bin");
  open(main, server.page("/keys.html"));
  listen_for_downloads(main);
  start_download(main, raw.origin() + "/packed");
  ASSERT_TRUE(wait_for(main, "window.got.length === 1"));
  const auto got = *run(main, "return window.got;");
  EXPECT_TRUE(same(got[0], json::Value{{"name", "packed.bin"}, {"path", (folder / "packed.bin").string()}}));
  EXPECT_TRUE(testing::read_bytes(folder / "packed.bin") == data);
}

}  // namespace
}  // namespace mivon::integration
