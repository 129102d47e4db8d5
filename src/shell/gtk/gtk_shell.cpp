// The shell on GTK 3 and WebKitGTK: the event loop, the windows, the web view that loads the page
// from the program itself through the "korvalen" scheme, the page's web data kept in the client's
// data folder (one origin, so local storage survives a restart), and the bridge: one script
// message handler, "korvalen", whose promise WebKit resolves with the answer's text.
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/own_environment.hpp"
#include "shell/shell.hpp"

namespace korvalen::shell {

struct Backend {
  WebKitWebContext* web_context = nullptr;
  GMainLoop* loop = nullptr;
  int open_windows = 0;
  std::vector<GtkWindow*> windows;  // the open ones, touched on the main thread only
};

namespace gtk {

constexpr const char* kScheme = "korvalen";
constexpr const char* kBridge = "korvalen";

namespace {

// Ends the process's loop once its last window is gone: the only way the client ends normally.
void on_window_destroyed(GtkWidget* window, gpointer data) {
  auto* backend = static_cast<Backend*>(data);
  std::erase(backend->windows, GTK_WINDOW(window));
  if (--backend->open_windows == 0 && backend->loop != nullptr) g_main_loop_quit(backend->loop);
}

// On the main thread: each open window shown, raised and given the focus. Under X11 the request
// carries the server's time, which window managers take as the user's own action; with no time
// they may only mark the window as wanting attention.
gboolean present_windows(gpointer data) {
  auto* backend = static_cast<Backend*>(data);
  for (GtkWindow* window : backend->windows) {
    guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (surface != nullptr && GDK_IS_X11_WINDOW(surface)) time = gdk_x11_get_server_time(surface);
#endif
    gtk_window_present_with_time(window, time);
  }
  return G_SOURCE_REMOVE;
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<App*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto file = find_file(app->context().assets, path != nullptr ? path : "");
  if (!file) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", path);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream =
      g_memory_input_stream_new_from_data(file->bytes.data(), file->bytes.size(), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, file->bytes.size());
  webkit_uri_scheme_response_set_content_type(response,
                                              std::string(content_type_for(file->path)).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// An answer on its way back to the page; always delivered on the main thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  std::string envelope;
};

gboolean send_reply(gpointer data) {
  auto* pending = static_cast<PendingReply*>(data);
  JSCValue* value = jsc_value_new_string(pending->js, pending->envelope.c_str());
  webkit_script_message_reply_return_value(pending->reply, value);
  g_object_unref(value);
  return G_SOURCE_REMOVE;
}

void free_reply(gpointer data) {
  auto* pending = static_cast<PendingReply*>(data);
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->js);
  delete pending;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* app = static_cast<App*>(data);
  std::string message;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    message = text;
    g_free(text);
  }
  // The bridge answers every call exactly once (a dropped call gets an error), so the references
  // taken here travel with that one answer to the main loop, which runs it at once when the
  // answer is given on the main thread itself.
  webkit_script_message_reply_ref(reply);
  auto* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  app->deliver(message, [reply, js](std::string envelope) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, send_reply,
                               new PendingReply{reply, js, std::move(envelope)}, free_reply);
  });
  return TRUE;
}

// The device that the web engine would otherwise ask an EGL display for: the machine's first
// render node, or none ("/dev/null") on a machine that has no GPU device to render with.
std::string render_node() {
  std::vector<std::string> nodes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().starts_with("renderD")) nodes.push_back(entry.path());
  }
  std::sort(nodes.begin(), nodes.end());
  return nodes.empty() ? std::string("/dev/null") : nodes.front();
}

// Settings of the web view that its engine reads from the environment only. This process and
// the web processes inherit them, so they are set before the first web process starts and
// before any other thread runs; a value the user set is kept, and programs opened for the user
// (the browser) do not get them.
void set_web_engine_environment() {
  // The page's script runs for a few milliseconds a second, which the interpreter serves well:
  // without the JIT compilers the web process keeps neither them nor their code.
  platform::set_for_own_libraries("JSC_useJIT", "false");
  // The page is drawn without the GPU (hardware acceleration "never", below), yet three steps of
  // the engine's set-up open a GL display in this process all the same, and each one loads the
  // system's GL driver (with Mesa, its LLVM library: about 20 MB in this process alone):
  // GDK looks for GL visuals when it opens the display; WebKit checks whether its accelerated
  // DMA-BUF renderer could run; and it asks EGL which GPU device to hand the web process, which
  // uses that device for GPU drawing only. Naming the device spares the question.
  platform::set_for_own_libraries("GDK_GL", "disable");
  platform::set_for_own_libraries("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  platform::set_for_own_libraries("WEBKIT_WEB_RENDER_DEVICE_FILE", render_node().c_str());
  // The web engine's own allocator keeps a scavenger thread that wakes about a hundred times a
  // second while the page does anything (the ring's steps, the status every second): it took a
  // quarter of the web process's CPU beside a game and most of it idle. The system allocator,
  // which the engine takes when this is set, needs no such thread and used as much memory here. It
  // also turns off the engine's caging of script buffers, a hardening against hostile scripts: the
  // window shows only the program's own page.
  platform::set_for_own_libraries("Malloc", "1");
  // The script engine marks its heap with one helper thread per core, and those helpers woke
  // about a hundred times a second between them, even with no game and nothing drawn, where the
  // whole client otherwise wakes about sixteen times. The page's heap is a few megabytes: the
  // thread that collects it marks it alone.
  platform::set_for_own_libraries("JSC_numberOfGCMarkers", "1");
}

GdkPixbuf* window_icon(std::span<const unsigned char> png) {
  if (png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* icon = nullptr;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* full = gdk_pixbuf_loader_get_pixbuf(loader))
      icon = gdk_pixbuf_scale_simple(full, 32, 32, GDK_INTERP_BILINEAR);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return icon;
}

WebKitWebContext* make_web_context(App& app) {
  WebKitWebsiteDataManager* manager = nullptr;
  if (auto folder = app.app_data_dir()) {
    auto web_data = *folder / "webview";
    manager = webkit_website_data_manager_new("base-data-directory", web_data.c_str(),
                                              "base-cache-directory", (web_data / "cache").c_str(),
                                              nullptr);
  } else {
    manager = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // The page comes from the program itself; caches for browsing would only cost memory.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, kScheme, on_asset_request, &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  return context;
}

// Starting the window, the web engine and the page allocates far more than the client keeps
// afterwards, and malloc holds on to what was freed. Once the page has loaded and settled, what
// is free goes back to the system.
gboolean return_free_memory(gpointer) {
  malloc_trim(0);
  return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) g_timeout_add_seconds(5, return_free_memory, nullptr);
}

#ifdef NDEBUG
// The engine's own context menu keeps only what edits or copies text. Its page items (back,
// forward, stop, reload, open in a new window, inspect) would reload the page or leave it; a
// reload starts the page anew while the program still works on the old page's calls.
bool edits_text(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
      return true;
    default:
      return false;
  }
}

// Returns true, which shows no menu at all, when nothing of the menu is left. With the command
// trace on, the menu's size is written too (the window's menu test waits for it).
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer data) {
  const auto* app = static_cast<const App*>(data);
  const guint offered = webkit_context_menu_get_n_items(menu);
  std::vector<WebKitContextMenuItem*> dropped;
  for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
    auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
    if (!edits_text(webkit_context_menu_item_get_stock_action(entry))) dropped.push_back(entry);
  }
  for (WebKitContextMenuItem* entry : dropped) webkit_context_menu_remove(menu, entry);
  const guint kept = webkit_context_menu_get_n_items(menu);
  if (app->context().trace_commands)
    std::fprintf(stderr, "korvalen: context menu of %u items, %u kept\n", offered, kept);
  return kept == 0;
}
#endif

void open_window(App& app, Backend& backend, const WindowConfig& config) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_role(GTK_WINDOW(window), config.label.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (GdkPixbuf* icon = window_icon(app.context().default_window_icon)) {
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kBridge).c_str(),
                   G_CALLBACK(on_script_message), &app);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridge, nullptr);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend.web_context,
                              "user-content-manager", content, nullptr));
  g_object_unref(content);
  // A small page of text and a few pictures: drawing it without the GPU keeps the client light
  // and makes it show on machines whose GL stack cannot serve the web view.
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);

  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
#ifdef NDEBUG
  // A release has no developer tools either: WebKitGTK leaves them off unless asked.
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), &app);
#endif
  ++backend.open_windows;
  backend.windows.push_back(GTK_WINDOW(window));
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), &backend);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view),
                           fmt::format("{}://localhost/{}", kScheme, config.page).c_str());
  gtk_widget_show_all(window);
}

}  // namespace
}  // namespace gtk

App::~App() = default;

std::expected<std::unique_ptr<App>, std::string> Builder::build(Context context) {
  // The client's own threads sleep nearly all the time and allocate little: two malloc arenas
  // serve them all, where glibc would give each thread one of its own.
  mallopt(M_ARENA_MAX, 2);
  gtk::set_web_engine_environment();
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(std::string("the window system cannot be reached (no display)"));
  std::unique_ptr<App> app(new App());
  app->context_ = std::move(context);
  app->paths_ = paths_;
  app->link_opener_ = link_opener_;
  app->handler_ = std::move(handler_);
  app->setup_ = std::move(setup_);
  app->backend_ = std::make_unique<Backend>();
  app->backend_->web_context = gtk::make_web_context(*app);
  app->present_ = [backend = app->backend_.get()] {
    // Queued to the main loop whatever thread asks, also before the loop runs.
    g_idle_add(gtk::present_windows, backend);
  };
  return app;
}

int App::run() {
  backend_->loop = g_main_loop_new(nullptr, FALSE);
  for (const auto& window : context_.windows) {
    if (window.create_at_start) gtk::open_window(*this, *backend_, window);
  }
  if (setup_) {
    if (auto done = setup_(*this); !done)
      fail_fast(fmt::format("Failed to setup app: error encountered during setup hook: {}",
                            done.error()));
  }
  if (backend_->open_windows > 0) g_main_loop_run(backend_->loop);
  return 0;
}

}  // namespace korvalen::shell
