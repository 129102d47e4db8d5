// The Windows window driven end to end through the fake WebView2 environment, under Wine with a
// display: the environment's data folder, the page served from memory, navigation kept on the
// page, the bridge with its ids and its origin check, its calls run outside the engine's handlers
// and answered to their own document only, the window's class, title, icons and sizes, the
// loop's end when the window closes, an engine that never answers or fails, and the engine's
// processes that fail while the client runs.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/local_app_data.hpp"
#include "platform/win32/text.hpp"
#include "platform/win32/window_icon.hpp"
#include "shell/bridge.hpp"
#include "shell/webview2/tests/fake_webview2.hpp"
#include "shell/webview2/webview2_shell.hpp"
#include "shell/webview2/webview2_start.hpp"

namespace korvalen::shell::webview2 {
namespace {

using namespace std::chrono_literals;
using platform::win32::utf8;

constexpr std::string_view kBinary("\x89PNG\r\n\x1a\n\0\xff", 10);
const std::array<EmbeddedFile, 5> kAssets{{
    {"/index.html", "<!doctype html><title>Korvalen Varozur</title>"},
    {"/assets/index.js", "export const x = 1;"},
    {"/assets/index.css", "body { margin: 0 }"},
    {"/assets/mark.png", kBinary},
    {"/assets/face.otf", std::string_view("OTTO\0\0\x01", 7)},
}};

// Runs the thread's messages until `done` holds or a generous bound has passed.
bool pump_until(const std::function<bool()>& done) {
  const auto bound = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > bound) return false;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(message.wParam));
        return done();
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return true;
}

platform::RgbaImage test_icon() {
  platform::RgbaImage image{.width = 32, .height = 32, .pixels = {}};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      image.pixels.push_back(static_cast<std::uint8_t>(x * 8));
      image.pixels.push_back(static_cast<std::uint8_t>(y * 8));
      image.pixels.push_back(0x40);
      image.pixels.push_back(x < 16 ? 0xFF : 0x00);
    }
  }
  return image;
}

Context test_context() {
  Context context;
  context.identity = {"0.1.1", "test.korvalen.window"};
  context.windows.push_back(WindowConfig{.label = "main",
                                         .page = "index.html",
                                         .title = "Korvalen Varozur",
                                         .width = 480,
                                         .height = 860,
                                         .min_width = 380,
                                         .min_height = 520,
                                         .create_at_start = true});
  context.assets = kAssets;
  context.default_window_icon_pixels = test_icon();
  return context;
}

// What the commands of the test saw, from any thread.
struct Calls {
  std::mutex mutex;
  std::vector<std::string> commands;
  void add(const std::string& command) {
    std::lock_guard lock(mutex);
    commands.push_back(command);
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return commands;
  }
};

SIZE outer(int width, int height, UINT dpi) {
  RECT rect{0, 0, MulDiv(width, static_cast<int>(dpi), 96),
            MulDiv(height, static_cast<int>(dpi), 96)};
  AdjustWindowRectExForDpi(&rect, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

SIZE client_size(HWND hwnd) {
  RECT client{};
  GetClientRect(hwnd, &client);
  return {client.right - client.left, client.bottom - client.top};
}

bool same_rect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::loader() = fake::Loader{};
    fake::loader().environment = &environment;
  }
  void TearDown() override {
    if (fake::loader().pending != nullptr) fake::loader().pending->Release();
    fake::loader() = fake::Loader{};
  }

  // The engine's waits on a virtual clock: the bound of each wait is recorded, and it passes at
  // once when `bound_passes` says so (an engine that never answers), never otherwise. The
  // player's notices are recorded instead of shown.
  Options options() {
    Options given;
    given.alarm = [this](std::chrono::milliseconds bound, std::function<void()> ring) {
      bounds.push_back(bound);
      if (bound_passes) ring();
      return std::function<void()>([] {});
    };
    given.notice = [this](const std::wstring& text) { notices.push_back(text); };
    return given;
  }
  bool bound_passes = false;
  std::vector<std::chrono::milliseconds> bounds;
  std::vector<std::wstring> notices;

  fake::View& view() { return environment.controller.view; }
  std::size_t answered() const { return environment.controller.view.answers.size(); }
  // Posts a message of the page from `source` and waits for the next answer.
  std::string ask(const std::wstring& text,
                  const std::wstring& source = L"https://korvalen.localhost/index.html") {
    const std::size_t before = answered();
    view().post(source, text);
    if (!pump_until([&] { return answered() > before; })) return "(no answer)";
    return utf8(view().answers[before]);
  }

  fake::Environment environment;
};

TEST_F(WindowTest, ServesThePageBridgesItsCallsAndEndsWhenClosed) {
  Calls calls;
  const DWORD window_thread = GetCurrentThreadId();
  Builder builder;
  builder.invoke_handler([&calls](App& app, Invoke& call) {
    calls.add(call.command);
    if (call.command == "get_status") {
      call.reply(Answer(std::string("{\"running\":true}")));
      return true;
    }
    if (call.command == "dispatcher") {
      // Answered from a worker of the task runner, as the dispatcher commands are.
      app.tasks().spawn([reply = call.reply, path = call.args.value("path", std::string())] {
        reply(Answer("\"" + path + "\""));
      });
      return true;
    }
    return false;
  });
  bool set_up = false;
  builder.setup([&](App&) -> std::expected<void, std::string> {
    set_up = true;
    // The window exists and its web view is attached before the set-up step runs.
    HWND hwnd = FindWindowW(L"KorvalenVarozurWindow", nullptr);
    EXPECT_NE(hwnd, nullptr) << "no window of the client's class";
    if (hwnd == nullptr) return {};
    EXPECT_EQ(environment.parents, std::vector<HWND>{hwnd});

    // The page's origin is served by the window, and the page opened there.
    EXPECT_EQ(view().filters.size(), 1u);
    if (view().filters.size() != 1) return {};
    EXPECT_EQ(view().filters[0].uri, L"https://korvalen.localhost/*");
    EXPECT_EQ(view().filters[0].context, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    EXPECT_EQ(view().navigations,
              std::vector<std::wstring>{L"https://korvalen.localhost/index.html"});
#ifdef NDEBUG
    EXPECT_FALSE(view().settings.dev_tools) << "a release has no developer tools";
    EXPECT_FALSE(view().settings.context_menus) << "a release has no context menu of the engine";
    EXPECT_FALSE(view().settings.browser_keys) << "a release has no F5, no Ctrl+R";
#endif

    struct Served {
      std::wstring uri;
      int status;
      std::wstring type;
      std::string bytes;
    };
    const std::vector<Served> served{
        {L"https://korvalen.localhost/index.html", 200, L"text/html",
         std::string(kAssets[0].bytes)},
        {L"https://korvalen.localhost/assets/index.js", 200, L"text/javascript",
         std::string(kAssets[1].bytes)},
        {L"https://korvalen.localhost/assets/index.css", 200, L"text/css",
         std::string(kAssets[2].bytes)},
        {L"https://korvalen.localhost/assets/mark.png", 200, L"image/png",
         std::string(kAssets[3].bytes)},
        {L"https://korvalen.localhost/assets/face.otf", 200, L"font/otf",
         std::string(kAssets[4].bytes)},
        {L"https://korvalen.localhost/index.html?demo=signedIn#top", 200, L"text/html",
         std::string(kAssets[0].bytes)},
        {L"https://korvalen.localhost/assets/other.js", 404, L"text/plain", ""},
        {L"https://korvalen.localhost/", 404, L"text/plain", ""},
        {L"https://korvalen.localhost/assets/INDEX.JS", 404, L"text/plain", ""},
    };
    for (const auto& expected : served) {
      SCOPED_TRACE(utf8(expected.uri));
      fake::Response* response = view().request(expected.uri);
      EXPECT_NE(response, nullptr) << "no response: the request would reach the network";
      if (response == nullptr) continue;
      EXPECT_EQ(response->status, expected.status);
      EXPECT_EQ(response->headers, L"Content-Type: " + expected.type);
      EXPECT_EQ(response->bytes(), expected.bytes);
      response->Release();
    }

    // Navigation stays on the page; no new window opens.
    EXPECT_FALSE(view().navigation_cancelled(L"https://korvalen.localhost/index.html?demo=1"));
    EXPECT_TRUE(view().navigation_cancelled(L"https://varozur.example/"));
    EXPECT_TRUE(view().navigation_cancelled(L"https://korvalen.localhost.evil.example/index.html"));
    EXPECT_TRUE(view().navigation_cancelled(L"http://korvalen.localhost/index.html"));
    EXPECT_TRUE(view().navigation_cancelled(L"about:blank"));
    EXPECT_TRUE(view().new_window_handled(L"https://varozur.example/"));
    EXPECT_TRUE(view().new_window_handled(L"https://korvalen.localhost/index.html"));

    // The bridge: each answer carries its call's id, whatever thread gave it.
    EXPECT_EQ(ask(L"{\"id\":1,\"cmd\":\"get_status\",\"args\":{}}"),
              "{\"id\":1,\"ok\":{\"running\":true}}");
    EXPECT_EQ(ask(L"{\"id\":2,\"cmd\":\"dispatcher\",\"args\":{\"method\":\"GET\","
                  L"\"path\":\"/dispatches\",\"body\":null}}"),
              "{\"id\":2,\"ok\":\"/dispatches\"}");
    EXPECT_EQ(ask(L"{\"id\":3,\"cmd\":\"get_Status\"}"),
              "{\"id\":3,\"err\":\"command get_Status not found\"}");
    const std::string malformed = ask(L"{\"id\":4,\"cmd\":");
    EXPECT_TRUE(malformed.starts_with("{\"id\":null,\"err\":\"invalid command call: "))
        << malformed;
    // A document of another origin gets no answer and reaches no command: the next answer is
    // the own page's.
    view().post(L"https://varozur.example/", L"{\"id\":5,\"cmd\":\"get_status\"}");
    EXPECT_EQ(ask(L"{\"id\":6,\"cmd\":\"get_status\"}"), "{\"id\":6,\"ok\":{\"running\":true}}");
    EXPECT_EQ(calls.seen(),
              (std::vector<std::string>{"get_status", "dispatcher", "get_Status", "get_status"}));
    for (DWORD thread : view().answer_threads) EXPECT_EQ(thread, window_thread);

    // The window: title, icons, its size at 96 DPI and its least size.
    wchar_t title[64]{};
    GetWindowTextW(hwnd, title, 64);
    EXPECT_STREQ(title, L"Korvalen Varozur");
    for (WPARAM kind : {ICON_BIG, ICON_SMALL}) {
      auto icon = reinterpret_cast<HICON>(SendMessageW(hwnd, WM_GETICON, kind, 0));
      auto pixels = platform::win32::icon_pixels(icon);
      EXPECT_TRUE(pixels.has_value()) << "icon " << kind;
      if (!pixels) continue;
      EXPECT_EQ(pixels->pixels, test_icon().pixels) << "icon " << kind;
    }
    const UINT dpi = GetDpiForWindow(hwnd);
    EXPECT_EQ(dpi, 96u) << "the display of this test runs at 96 DPI";
    EXPECT_EQ(client_size(hwnd).cx, 480);
    EXPECT_EQ(client_size(hwnd).cy, 860);
    RECT bounds = environment.controller.bounds;
    RECT client{};
    GetClientRect(hwnd, &client);
    EXPECT_TRUE(same_rect(bounds, client)) << "the web view covers the client area";

    MINMAXINFO limits{};
    SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_EQ(limits.ptMinTrackSize.x, outer(380, 520, dpi).cx);
    EXPECT_EQ(limits.ptMinTrackSize.y, outer(380, 520, dpi).cy);
    SetWindowPos(hwnd, nullptr, 0, 0, 200, 200, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(client_size(hwnd).cx, 380) << "made smaller than the least size";
    EXPECT_EQ(client_size(hwnd).cy, 520);
    GetClientRect(hwnd, &client);
    EXPECT_TRUE(same_rect(environment.controller.bounds, client))
        << "the web view follows a resize";

    // A move to a monitor of 144 DPI: the window takes the size Windows suggests, the web view
    // follows.
    RECT suggested{40, 30, 40 + 740, 30 + 1100};
    SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    RECT now{};
    GetWindowRect(hwnd, &now);
    EXPECT_TRUE(same_rect(now, suggested));
    GetClientRect(hwnd, &client);
    EXPECT_TRUE(same_rect(environment.controller.bounds, client)) << "the web view follows the DPI";

    // Activating the window hands the focus to the web view.
    const int focus_before = environment.controller.focus_moves;
    SendMessageW(hwnd, WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(environment.controller.focus_moves, focus_before + 1);

    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    return {};
  });

  auto app = build(builder, test_context(), &fake::create_environment);
  ASSERT_TRUE(app.has_value()) << app.error();
  const auto local = platform::win32::local_app_data_dir();
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(fake::loader().user_data_folders,
            std::vector<std::wstring>{(*local / "test.korvalen.window" / "EBWebView").wstring()});

  EXPECT_EQ((*app)->run(), 0) << "closing the window ends the loop with 0";
  EXPECT_TRUE(set_up);
  EXPECT_EQ(environment.controller.closed, 1);
  for (const auto* event : {&view().resources.added, &view().navigation.added,
                            &view().new_window.added, &view().messages.added})
    EXPECT_EQ(*event, 1);
  EXPECT_EQ(view().resources.removed, 1);
  EXPECT_EQ(view().navigation.removed, 1);
  EXPECT_EQ(view().new_window.removed, 1);
  EXPECT_EQ(view().messages.removed, 1);
  app->reset();
  // Every reference the window took is given back.
  EXPECT_EQ(environment.references, 1u);
  EXPECT_EQ(environment.controller.references, 1u);
  EXPECT_EQ(view().references, 1u);
  EXPECT_EQ(view().settings.references, 1u);
}

TEST_F(WindowTest, AnEnvironmentThatCannotStartFailsTheBuild) {
  struct Case {
    HRESULT failure;
    HRESULT completion_failure;
    bool answers;  // false: a runtime that never answers, until the bound has passed
    const char* cause;
  };
  for (const Case& c : {
           Case{HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), S_OK, true, ""},
           Case{S_OK, E_ACCESSDENIED, true, ""},
           Case{S_OK, S_OK, false, "no answer of the engine within 30 s"},
       }) {
    SCOPED_TRACE(c.cause);
    fake::loader().failure = c.failure;
    fake::loader().completion_failure = c.completion_failure;
    fake::loader().answers = c.answers;
    bound_passes = !c.answers;
    bounds.clear();
    Builder builder;
    auto app = build(builder, test_context(), &fake::create_environment, options());
    ASSERT_FALSE(app.has_value());
    EXPECT_TRUE(app.error().starts_with("the WebView2 runtime cannot be started: ")) << app.error();
    EXPECT_NE(app.error().find(c.cause), std::string::npos) << app.error();
    if (!c.answers) {
      EXPECT_EQ(bounds, std::vector<std::chrono::milliseconds>{30s});
    }
    EXPECT_EQ(FindWindowW(L"KorvalenVarozurWindow", nullptr), nullptr) << "no window is left";
  }
  EXPECT_EQ(environment.references, 1u);
}

TEST_F(WindowTest, AWebViewThatCannotBeCreatedTellsThePlayerAndEndsTheLoop) {
  struct Case {
    const char* name;
    bool answers;
    HRESULT failure;
  };
  for (const Case& c : {
           Case{"the engine never answers", false, S_OK},
           Case{"the engine refuses", true, E_FAIL},
       }) {
    SCOPED_TRACE(c.name);
    environment.answers = c.answers;
    environment.controller_failure = c.failure;
    bound_passes = false;
    notices.clear();
    bool set_up = false;
    Builder builder;
    builder.setup([&](App&) -> std::expected<void, std::string> {
      set_up = true;
      return {};
    });
    auto app = build(builder, test_context(), &fake::create_environment, options());
    ASSERT_TRUE(app.has_value()) << app.error();
    // The environment has answered; the web view's wait is the one that passes its bound.
    bound_passes = !c.answers;
    EXPECT_EQ((*app)->run(), 1);
    EXPECT_FALSE(set_up) << "nothing of the client starts without its window";
    EXPECT_EQ(notices, std::vector<std::wstring>{runtime_missing_notice("Korvalen Varozur")});
    EXPECT_EQ(FindWindowW(L"KorvalenVarozurWindow", nullptr), nullptr) << "no window is left";
    app->reset();
    EXPECT_EQ(environment.controller.references, 1u);
  }
  EXPECT_EQ(environment.references, 1u);
}

TEST_F(WindowTest, ThePagesCallsRunOutsideTheEnginesHandlersAndAnswerOnlyTheirOwnDocument) {
  std::vector<bool> inside;  // for each call of open_site: run inside an engine's handler
  std::atomic<int> started{0}, finished{0};
  std::shared_future<void> gate;
  Builder builder;
  builder.invoke_handler([&](App& app, Invoke& call) {
    if (call.command == "open_site") {
      // Where a command may start the browser through the shell, and wait for it.
      inside.push_back(view().in_handler());
      call.reply(null_answer());
      return true;
    }
    if (call.command == "dispatcher") {
      // A tracker request still running when the page goes, held until the test lets it answer.
      app.tasks().spawn([&, reply = call.reply, held = gate] {
        ++started;
        held.wait();
        reply(Answer(std::string("\"old\"")));
        ++finished;
      });
      return true;
    }
    return false;
  });
  builder.setup([&](App&) -> std::expected<void, std::string> {
    view().post(L"https://korvalen.localhost/index.html", L"{\"id\":1,\"cmd\":\"open_site\"}");
    EXPECT_TRUE(inside.empty()) << "the call ran inside the engine's handler";
    EXPECT_TRUE(pump_until([&] { return answered() == 1; }));
    EXPECT_EQ(inside, std::vector<bool>{false});
    EXPECT_EQ(utf8(view().answers.back()), "{\"id\":1,\"ok\":null}");

    struct Case {
      const char* name;
      std::function<void()> event;
      bool kept;  // the old call's answer still reaches the page
    };
    const std::vector<Case> cases{
        {"the page loaded again",
         [&] {
           EXPECT_FALSE(view().navigation_cancelled(L"https://korvalen.localhost/index.html"));
         },
         false},
        {"a new document", [&] { view().load_document(); }, false},
        {"a link that leaves, refused",
         [&] { EXPECT_TRUE(view().navigation_cancelled(L"https://varozur.example/")); }, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::promise<void> release;
      gate = release.get_future().share();
      const int before_start = started;
      const std::size_t before = answered();
      view().post(L"https://korvalen.localhost/index.html",
                  L"{\"id\":2,\"cmd\":\"dispatcher\",\"args\":{}}");
      EXPECT_TRUE(pump_until([&] { return started > before_start; }));
      c.event();
      const int before_finish = finished;
      release.set_value();
      EXPECT_TRUE(pump_until([&] { return finished > before_finish; }));
      // The next document numbers its calls again: its call 2 must get its own answer only. A
      // kept answer may reach the page while the task ends or once the new call is posted; either
      // way it comes before the new call's own.
      view().post(L"https://korvalen.localhost/index.html", L"{\"id\":2,\"cmd\":\"open_site\"}");
      EXPECT_TRUE(pump_until([&] { return answered() >= before + (c.kept ? 2 : 1); }));
      std::vector<std::string> got;
      for (std::size_t i = before; i < answered(); ++i) got.push_back(utf8(view().answers[i]));
      std::vector<std::string> expected;
      if (c.kept) expected.push_back("{\"id\":2,\"ok\":\"old\"}");
      expected.push_back("{\"id\":2,\"ok\":null}");
      EXPECT_EQ(got, expected);
    }
    PostMessageW(FindWindowW(L"KorvalenVarozurWindow", nullptr), WM_CLOSE, 0, 0);
    return {};
  });
  auto app = build(builder, test_context(), &fake::create_environment, options());
  ASSERT_TRUE(app.has_value()) << app.error();
  EXPECT_EQ((*app)->run(), 0);
  EXPECT_EQ(inside, (std::vector<bool>{false, false, false, false}));
}

TEST_F(WindowTest, AGoneOrFrozenRendererLoadsThePageAgain) {
  struct Case {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
    int reloads;
  };
  const std::vector<Case> cases{
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, 1},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, 1},
      // The engine makes these anew itself, and the page goes on.
      {COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED, 0},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, 0},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED, 0},
  };
  Builder builder;
  builder.setup([&](App&) -> std::expected<void, std::string> {
    for (const Case& c : cases) {
      SCOPED_TRACE(static_cast<int>(c.kind));
      const int before = view().reloads;
      view().fail(c.kind);
      EXPECT_TRUE(pump_until([&] { return view().reloads >= before + c.reloads; }));
      EXPECT_EQ(view().reloads, before + c.reloads);
    }
    EXPECT_EQ(environment.parents.size(), 1u) << "the web view stays the one it was";
    EXPECT_EQ(fake::loader().user_data_folders.size(), 1u);
    PostMessageW(FindWindowW(L"KorvalenVarozurWindow", nullptr), WM_CLOSE, 0, 0);
    return {};
  });
  auto app = build(builder, test_context(), &fake::create_environment, options());
  ASSERT_TRUE(app.has_value()) << app.error();
  EXPECT_EQ((*app)->run(), 0);
}

TEST_F(WindowTest, AGoneBrowserProcessMakesTheWebViewAnewWhileTheClientRunsOn) {
  int set_ups = 0;
  Builder builder;
  builder.invoke_handler([](App& app, Invoke& call) {
    if (call.command != "dispatcher") return false;
    // Answered from the task runner, which runs on through the engine's failure.
    app.tasks().spawn([reply = call.reply] { reply(Answer(std::string("\"fresh\""))); });
    return true;
  });
  builder.setup([&](App& app) -> std::expected<void, std::string> {
    ++set_ups;
    app.manage(std::make_shared<int>(42));
    HWND hwnd = FindWindowW(L"KorvalenVarozurWindow", nullptr);
    // Each web view of the engine reports it; the engine is made anew once.
    view().fail(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    view().fail(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    EXPECT_TRUE(pump_until([&] { return view().navigations.size() == 2; }))
        << "the page is not opened in a new web view";
    EXPECT_EQ(fake::loader().user_data_folders.size(), 2u) << "a new environment";
    EXPECT_EQ(environment.parents, (std::vector<HWND>{hwnd, hwnd})) << "in the same window";
    EXPECT_EQ(environment.controller.closed, 1) << "the old web view is closed";
    EXPECT_EQ(view().messages.added, 2);
    EXPECT_EQ(view().messages.removed, 1);
    EXPECT_EQ(view().failures.added, 2);
    EXPECT_EQ(ask(L"{\"id\":1,\"cmd\":\"dispatcher\",\"args\":{}}"), "{\"id\":1,\"ok\":\"fresh\"}");
    EXPECT_EQ(*app.state<int>(), 42) << "the client's state is the one it had";
    EXPECT_EQ(fake::loader().user_data_folders.size(), 2u) << "made anew once only";
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    return {};
  });
  auto app = build(builder, test_context(), &fake::create_environment, options());
  ASSERT_TRUE(app.has_value()) << app.error();
  EXPECT_EQ((*app)->run(), 0);
  EXPECT_EQ(set_ups, 1) << "the client is not started again";
  EXPECT_TRUE(notices.empty());
  app->reset();
  EXPECT_EQ(environment.references, 1u);
  EXPECT_EQ(environment.controller.references, 1u);
  EXPECT_EQ(view().references, 1u);
}

TEST_F(WindowTest, AGoneBrowserProcessThatCannotBeMadeAnewTellsThePlayerAndEnds) {
  struct Case {
    const char* name;
    bool answers;
    HRESULT completion_failure;
  };
  for (const Case& c : {
           Case{"the engine never answers", false, S_OK},
           Case{"the engine refuses", true, E_FAIL},
       }) {
    SCOPED_TRACE(c.name);
    notices.clear();
    Builder builder;
    builder.setup([&](App&) -> std::expected<void, std::string> {
      fake::loader().answers = c.answers;
      fake::loader().completion_failure = c.completion_failure;
      bound_passes = !c.answers;
      view().fail(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
      return {};
    });
    auto app = build(builder, test_context(), &fake::create_environment, options());
    ASSERT_TRUE(app.has_value()) << app.error();
    EXPECT_EQ((*app)->run(), 1);
    EXPECT_EQ(notices, std::vector<std::wstring>{runtime_missing_notice("Korvalen Varozur")});
    EXPECT_EQ(FindWindowW(L"KorvalenVarozurWindow", nullptr), nullptr) << "no window is left";
    app->reset();
    EXPECT_EQ(view().references, 1u);
    if (fake::loader().pending != nullptr) fake::loader().pending->Release();
    fake::loader() = fake::Loader{};
    fake::loader().environment = &environment;
    bound_passes = false;
  }
  EXPECT_EQ(environment.references, 1u);
}

TEST(PagePath, IsThePathWithinThePagesOriginOnly) {
  struct Case {
    std::string_view url;
    std::optional<std::string> path;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"https://korvalen.localhost/index.html", "/index.html"},
           {"https://korvalen.localhost/assets/a.js?v=2", "/assets/a.js"},
           {"https://korvalen.localhost/#x", "/"},
           {"https://korvalen.localhost", std::nullopt},
           {"https://korvalen.localhost.example/index.html", std::nullopt},
           {"https://korvalen.localhost:8443/index.html", std::nullopt},
           {"http://korvalen.localhost/index.html", std::nullopt},
           {"https://varozur.example/index.html", std::nullopt},
       }) {
    EXPECT_EQ(page_path(c.url), c.path) << c.url;
  }
}

}  // namespace
}  // namespace korvalen::shell::webview2
