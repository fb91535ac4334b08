/*
 * Runs the application in a GTK window around a WebKit view. The main loop owns the window, the
 * view and the drag state; other threads reach them by handing it closures. The page loads its
 * files through a custom scheme, sends invocations as script messages and receives replies and
 * events back through the loop. Start-up creates the window, runs the set-up hook and only then
 * loads the page. At the end the chooser is closed before the runtime is stopped, and the host's
 * open flag is cleared before the host itself goes.
 */
#include "hosts/window/window_host.hpp"

#include <array>
#include <csignal>
#include <future>
#include <memory>
#include <mutex>
#include <set>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/import_progress.hpp"
#include "core/json_writer.hpp"
#include "core/log.hpp"
#include "hosts/host.hpp"
#include "runtime/runtime.hpp"
#include "shell/chooser.hpp"

namespace quorvelin::hosts::window {
namespace {

constexpr std::string_view log_target = "quorvelin::shell::window";
constexpr const char* scheme = "quorvelin";
constexpr const char* handler_name = "quorvelin";

struct Host;

// Runs `work` on the main loop, at once when the caller may own the main context (GLib's rule),
// else from the loop later; what it captures lives until it has run.
template <class Work>
void invoke_on_main_loop(Work work) {
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        // Takes ownership back from the raw pointer, so the closure is freed once it has run.
        const std::unique_ptr<Work> queued(static_cast<Work*>(data));
        (*queued)();
        return G_SOURCE_REMOVE;
      },
      new Work(std::move(work)));
}

// Glob patterns are case-sensitive, so each letter becomes a pair: "xer" gives "*.[xX][eE][rR]",
// and a digit stays as it is.
std::string glob_for_extension(std::string_view extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    const char lower = static_cast<char>(g_ascii_tolower(c));
    const char upper = static_cast<char>(g_ascii_toupper(c));
    if (lower == upper) {
      pattern += c;
    } else {
      pattern += {'[', lower, upper, ']'};
    }
  }
  return pattern;
}

// The native dialogs, shown on the main loop for callers on any thread. Shared with the
// commands that hold it, so it outlives the host: once the host has ended it is closed, and
// every call, waiting or new, chooses nothing.
class NativeChooser final : public shell::Chooser,
                            public std::enable_shared_from_this<NativeChooser> {
 public:
  std::optional<std::filesystem::path> choose_file(
      std::string_view title, std::span<const shell::FileFilter> filters) override {
    return ask(
        {std::string(title), GTK_FILE_CHOOSER_ACTION_OPEN, {filters.begin(), filters.end()}});
  }

  std::optional<std::filesystem::path> choose_folder(std::string_view title) override {
    return ask({std::string(title), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, {}});
  }

  // The window the dialogs belong to, or none; on the main loop.
  void attach(GtkWindow* window) { window_ = window; }

  // On the main loop, once it has ended.
  void close() {
    // A call is answered by whoever takes it out of the waiting set: this method or its own
    // closure on the loop. Emptying the set under the lock is what keeps a promise from being set
    // twice.
    std::lock_guard lock(mutex_);
    closed_ = true;
    window_ = nullptr;
    for (const auto& call : waiting_) call->chosen.set_value(std::nullopt);
    waiting_.clear();
  }

 private:
  struct Dialog {
    std::string title;
    GtkFileChooserAction action;
    std::vector<shell::FileFilter> filters;
  };
  struct Call {
    Dialog dialog;
    std::promise<std::optional<std::filesystem::path>> chosen;
  };

  std::optional<std::filesystem::path> ask(Dialog dialog) {
    // The loop's own thread must not wait on the future below: it would block the very loop that
    // has to show the dialog.
    if (g_main_context_is_owner(g_main_context_default())) return run(dialog);
    auto call = std::make_shared<Call>(Call{std::move(dialog), {}});
    auto chosen = call->chosen.get_future();
    {
      std::lock_guard lock(mutex_);
      // Tested under the same lock as the insertion, so a call is either turned away here or still
      // in the set when close() answers it.
      if (closed_) return std::nullopt;
      waiting_.insert(call);
    }
    // The closure holds the chooser and the call by shared pointer, so both last until it has run.
    invoke_on_main_loop([chooser = shared_from_this(), call] {
      {
        // Closed meanwhile: already answered.
        std::lock_guard lock(chooser->mutex_);
        if (chooser->waiting_.erase(call) == 0) return;
      }
      // The lock is released by now: the dialog can stay open for long, and other callers need the
      // mutex to queue up.
      call->chosen.set_value(chooser->run(call->dialog));
    });
    return chosen.get();
  }

  // Blocks in a nested main loop until the user answers, so other loop work goes on meanwhile.
  // Cancelling gives nothing, and so does a choice that has no local path.
  std::optional<std::filesystem::path> run(const Dialog& request) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(request.title.c_str(), window_,
                                                               request.action, nullptr, nullptr);
    for (const auto& filter : request.filters) {
      GtkFileFilter* gtk_filter = gtk_file_filter_new();
      gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
      for (const auto& extension : filter.extensions) {
        gtk_file_filter_add_pattern(gtk_filter, glob_for_extension(extension).c_str());
      }
      // The chooser takes over the new filter's floating reference, so it is not released here.
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), gtk_filter);
    }
    std::optional<std::filesystem::path> chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        chosen = name;
        g_free(name);
      }
    }
    // GTK keeps no reference of its own to a native dialog, so this one must be dropped here.
    g_object_unref(dialog);
    return chosen;
  }

  GtkWindow* window_ = nullptr;  // main loop only
  std::mutex mutex_;
  bool closed_ = false;
  std::set<std::shared_ptr<Call>> waiting_;
};

// State of one run, living on the stack of run_window_host. GTK and WebKit callbacks receive its
// address, so it must stay in place while they can still fire.
struct Host {
  Host(const AppContext& context, shell::AssetTable assets, shell::InvokeHandler handler,
       SetupHook setup)
      : context(context),
        bridge(shell::new_invoke_key(), std::move(handler), assets),
        setup(std::move(setup)) {}

  // Held by reference: the caller's context must outlive the run.
  const AppContext& context;
  shell::Bridge bridge;
  SetupHook setup;
  // This and the view are null before the window is created and again once it is destroyed; code
  // that uses them tests for that.
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<NativeChooser> chooser = std::make_shared<NativeChooser>();
  // Touched on the main loop only; false once the host has ended.
  std::shared_ptr<bool> open = std::make_shared<bool>(true);
  // Stays 0 unless the set-up hook fails, which makes it 101.
  int exit_status = 0;
  // True from the first motion of a file drag until its drop or its reported leave; it chooses
  // between "drag-enter" and "drag-over".
  bool drag_inside = false;
  // Source id of the delayed leave report, 0 when none is waiting. It must be zeroed whenever the
  // timer fires or is removed, as a stale id must not be removed again.
  guint pending_leave = 0;
};

// ---- events to the page ----

void run_event_script(Host& host, const std::string& event_json) {
  // An event that arrives before the view exists or after the window has gone is dropped.
  if (!host.view) return;
  // The JSON is placed in the script as a JavaScript literal. The first half of the expression
  // makes it do nothing until the page has defined its receiver.
  const std::string script =
      "window.__quorvelinEvent && window.__quorvelinEvent(" + event_json + ");";
  webkit_web_view_evaluate_javascript(host.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// For callers already on the main loop; other threads go through post_event.
void emit_event(Host& host, std::string_view name, const nlohmann::ordered_json& payload) {
  run_event_script(host, event_json(name, core::write_json(payload)));
}

// From any thread, without waiting: the event reaches the page from the main loop, while the
// host is there (its end clears `open`, on the main loop too).
void post_event(Host& host, std::string event_json) {
  invoke_on_main_loop(
      [&host, open = std::shared_ptr<const bool>(host.open), event_json = std::move(event_json)] {
        // The closure may run after the host is gone, so the flag, which it shares and keeps
        // alive, is read before the host is touched.
        if (*open) run_event_script(host, event_json);
      });
}

nlohmann::ordered_json position(int x, int y) { return {{"x", x}, {"y", y}}; }

// ---- the embedded files ----

void serve_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const Host& host = *static_cast<Host*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = host.bridge.asset(path ? path : "");
  if (!asset) {
    GError* error =
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s was not found", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // Read before the next line moves the bytes away.
  const auto size = static_cast<gint64>(asset->bytes.size());
  // The string moves to the heap so that WebKit can read it after this function returns, without
  // another copy. The bytes object deletes it when its last reference goes.
  auto* bytes = new std::string(std::move(asset->bytes));
  GBytes* contents = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
      bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(contents);
  // WebKit takes its own reference to the stream, and the stream holds one to the bytes, so both
  // local references can be dropped below.
  webkit_uri_scheme_request_finish(request, stream, size, asset->mime_type.c_str());
  g_object_unref(stream);
  g_bytes_unref(contents);
}

// ---- invocations ----

shell::Payload payload_of(JSCValue* args) {
  // An invocation without arguments gets a default payload.
  if (!args || jsc_value_is_undefined(args) || jsc_value_is_null(args)) return {};
  // Binary arguments are recognised before the JSON fallback, which would turn a typed array into
  // an object with one property per byte.
  if (jsc_value_is_typed_array(args)) {
    gsize length = 0;
    auto* data = static_cast<const char*>(jsc_value_typed_array_get_data(args, &length));
    return {shell::Payload::Kind::Bytes, std::string(data, length)};
  }
  if (jsc_value_is_array_buffer(args)) {
    gsize length = 0;
    auto* data = static_cast<const char*>(jsc_value_array_buffer_get_data(args, &length));
    return {shell::Payload::Kind::Bytes, std::string(data, length)};
  }
  gchar* json = jsc_value_to_json(args, 0);
  // A value with no JSON form, such as a function, yields null and is passed on as an empty
  // object.
  shell::Payload payload{shell::Payload::Kind::Json, json ? json : "{}"};
  g_free(json);
  return payload;
}

// A property that is missing or not a string reads as empty text; nothing is converted.
std::string string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  if (jsc_value_is_string(value)) {
    gchar* chars = jsc_value_to_string(value);
    text = chars;
    g_free(chars);
  }
  g_object_unref(value);
  return text;
}

gboolean on_invocation(WebKitUserContentManager*, JSCValue* message,
                       WebKitScriptMessageReply* reply, gpointer data) {
  const Host& host = *static_cast<Host*>(data);
  // The answer may come after this handler has returned, so the reply and the script context are
  // both kept by an extra reference. The closure that delivers the answer gives both up, so this
  // code counts on one answer for each invocation.
  auto* pending_reply = webkit_script_message_reply_ref(reply);
  auto* js_context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  shell::Resolver resolver([pending_reply, js_context](bool resolved, std::string json) {
    // The result must already be JSON, as it is joined in unescaped: 42 becomes
    // {"ok":true,"value":42}.
    std::string envelope =
        (resolved ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)") + json + "}";
    // Script values may only be made on the main loop, while the command may finish on another
    // thread.
    invoke_on_main_loop([pending_reply, js_context, envelope = std::move(envelope)] {
      JSCValue* text = jsc_value_new_string(js_context, envelope.c_str());
      webkit_script_message_reply_return_value(pending_reply, text);
      g_object_unref(text);
      webkit_script_message_reply_unref(pending_reply);
      g_object_unref(js_context);
    });
  });
  if (!jsc_value_is_object(message)) {
    // The refusal goes through the resolver too, so the page gets an answer and the references are
    // released.
    resolver.reject_text("An invocation must be an object");
    return TRUE;
  }
  JSCValue* args = jsc_value_object_get_property(message, "args");
  // The payload is copied out of the script value here, which is why the arguments can be released
  // before the bridge runs.
  shell::Invocation invocation{string_property(message, "command"), payload_of(args),
                               std::move(resolver)};
  g_object_unref(args);
  host.bridge.invoke(string_property(message, "key"), std::move(invocation));
  // TRUE tells WebKit that the reply is taken care of, even though it may be sent later.
  return TRUE;
}

// ---- navigation ----

bool own_page(const char* uri) {
  // The colon belongs to the prefix, so a longer scheme that merely starts with the same word does
  // not match.
  return uri && (g_str_has_prefix(uri, "quorvelin:") || g_str_equal(uri, "about:blank"));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // Other decisions, such as those on responses, are left to WebKit.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitURIRequest* request = webkit_navigation_action_get_request(
      webkit_navigation_policy_decision_get_navigation_action(navigation));
  const char* uri = webkit_uri_request_get_uri(request);
  // A new window is refused even for the application's own pages, as there is only the one view.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !own_page(uri)) {
    core::log::warn(log_target, "refused to navigate to {}", uri ? uri : "");
    webkit_policy_decision_ignore(decision);
    // TRUE ends the signal here; FALSE would let WebKit's default decision follow.
    return TRUE;
  }
  return FALSE;
}

// ---- file drops ----
// GTK sends drag-leave just before drag-drop, so a leave is only reported when no drop
// follows at once.

GdkAtom uri_list_target() { return gdk_atom_intern_static_string("text/uri-list"); }

// Only file drags are ours; WebKit keeps handling text and other drags within the page.
bool offers_files(GtkWidget*, GdkDragContext* context) {
  // Both atoms are interned, so comparing pointers in the list is enough.
  return g_list_find(gdk_drag_context_list_targets(context), uri_list_target()) != nullptr;
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                        gpointer data) {
  Host& host = *static_cast<Host*>(data);
  if (!offers_files(widget, context)) return FALSE;
  // The drag has come back before its leave was reported, so the report is cancelled and the page
  // sees one unbroken drag.
  if (host.pending_leave) {
    g_source_remove(host.pending_leave);
    host.pending_leave = 0;
  }
  // Tells the drag's source that a copy would be accepted here; without a status the drop would be
  // refused.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  emit_event(host, host.drag_inside ? "drag-over" : "drag-enter", {{"position", position(x, y)}});
  host.drag_inside = true;
  return TRUE;
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  Host& host = *static_cast<Host*>(data);
  // A drag never reported as entered needs no leave, and one waiting timer is enough.
  if (!host.drag_inside || host.pending_leave) return;
  // Example: a leave at 0 ms followed by the drop's data at 10 ms finds the timer still waiting
  // and removes it, so the page hears only "drag-drop". With nothing following, "drag-leave" goes
  // out after about 50 ms.
  host.pending_leave = g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        Host& host = *static_cast<Host*>(data);
        host.pending_leave = 0;
        host.drag_inside = false;
        emit_event(host, "drag-leave", {{"position", position(0, 0)}});
        return G_SOURCE_REMOVE;
      },
      &host);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                      gpointer) {
  if (!offers_files(widget, context)) return FALSE;
  // Only asks for the list; the answer arrives later in on_drag_data_received, which also finishes
  // the drag.
  gtk_drag_get_data(widget, context, uri_list_target(), time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                           GtkSelectionData* selection, guint, guint time, gpointer data) {
  Host& host = *static_cast<Host*>(data);
  // Data of any other type belongs to a drag that WebKit handles, so the signal goes on to its own
  // handler.
  if (gtk_selection_data_get_target(selection) != uri_list_target()) return;
  if (host.pending_leave) {
    g_source_remove(host.pending_leave);
    host.pending_leave = 0;
  }
  host.drag_inside = false;
  nlohmann::ordered_json paths = nlohmann::ordered_json::array();
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** uri = uris; *uri; ++uri) {
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        paths.push_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  // Keeps WebKit's own handler from also acting on the dropped files.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  // The drop counts as successful if at least one path was found. FALSE says the source must not
  // delete its files, as this is a copy.
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  emit_event(host, "drag-drop", {{"paths", paths}, {"position", position(x, y)}});
}

// ---- the window ----

GdkPixbuf* window_icon(const Icon& icon) {
  // The pixels are copied and the pixbuf keeps its own reference to the copy, so the icon does not
  // depend on the context's vector. A row is 32 x 4 = 128 bytes.
  GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, Icon::size,
                                                Icon::size, Icon::size * 4);
  g_bytes_unref(pixels);
  return pixbuf;
}

// Everything the page relies on is in place before the view exists: the scheme that serves its
// files, the start-up script and the message handler.
WebKitWebView* create_web_view(Host& host) {
  WebKitWebContext* web_context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(web_context, scheme, serve_scheme_request, &host, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Without this WebKit would treat the custom scheme as an insecure origin and withhold features
  // kept for secure pages.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string source = host.bridge.startup_script("window");
  // The script runs in the top frame of the application's own pages only, before any script of the
  // page.
  const char* own_pages[] = {"quorvelin://*/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name,
                                                                         nullptr);
  // The detail after the two colons must equal handler_name, or invocations would not reach the
  // handler.
  g_signal_connect(content, "script-message-with-reply-received::quorvelin",
                   G_CALLBACK(on_invocation), &host);

  // The web context can only be given at construction, hence the generic constructor with
  // properties.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", content, nullptr));
  // The view holds references of its own to both objects.
  g_object_unref(web_context);
  g_object_unref(content);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &host);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), &host);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), &host);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), &host);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), &host);
  return view;
}

void create_window(Host& host) {
  const WindowConfig& config = host.context.windows.front();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  host.window = GTK_WINDOW(window);
  host.chooser->attach(host.window);
  gtk_window_set_title(host.window, config.title.c_str());
  gtk_window_set_default_size(host.window, config.width, config.height);
  GdkGeometry limits{};
  limits.min_width = config.min_width;
  limits.min_height = config.min_height;
  gtk_window_set_geometry_hints(host.window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  if (config.center) gtk_window_set_position(host.window, GTK_WIN_POS_CENTER);
  GdkPixbuf* icon = window_icon(host.context.window_icon);
  gtk_window_set_icon(host.window, icon);
  g_object_unref(icon);
  // Every way of ending a window passes through this handler: the user closing it, a signal or a
  // failed set-up. The pointers are cleared before the loop quits, so an event or dialog that
  // comes later finds no dead widget.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto& host = *static_cast<Host*>(data);
                     host.window = nullptr;
                     host.chooser->attach(nullptr);
                     host.view = nullptr;
                     gtk_main_quit();
                   }),
                   &host);

  host.view = create_web_view(host);
  // The window takes over the view's floating reference, so destroying the window lets go of the
  // view as well.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(host.view));
  if (config.maximized) gtk_window_maximize(host.window);
  gtk_widget_show_all(window);
}

// SIGINT and SIGTERM end the host as closing its window does (or before there is a window), so
// that the stop which follows (the pools joined, the database closed) is the orderly one. GLib
// hands the signal to the main loop, from whichever thread it landed on.
gboolean on_termination_signal(gpointer data) {
  Host& host = *static_cast<Host*>(data);
  if (host.window) {
    // The window's destroy handler ends the loop.
    gtk_widget_destroy(GTK_WIDGET(host.window));
  } else {
    gtk_main_quit();
  }
  // The source stays installed, as run_window_host removes it by id at the end.
  return G_SOURCE_CONTINUE;
}

gboolean on_first_ready(gpointer data) {
  Host& host = *static_cast<Host*>(data);
  create_window(host);
  // Runs before the page is loaded, so no command can arrive from the page while the set-up is
  // unfinished.
  if (auto ready = host.setup(); !ready) {
    host.exit_status = report_setup_failure(ready.error());
    // Destroying the window ends the loop, and run_window_host then returns the status set above.
    gtk_widget_destroy(GTK_WIDGET(host.window));
    return G_SOURCE_REMOVE;
  }
  shell::set_chooser(host.chooser);
  // Progress may be reported from a working thread, so it is posted to the loop and not sent
  // directly.
  core::set_import_progress_sink([&host](const core::ImportProgress& progress) {
    post_event(host, core::import_progress_event_json(progress));
  });
  const std::string url = std::string(scheme) + "://app/" + host.context.windows.front().url;
  webkit_web_view_load_uri(host.view, url.c_str());
  return G_SOURCE_REMOVE;
}

}  // namespace

// Blocks until the window is gone. Only a missing display or window declaration gives an error
// text; a failed set-up comes back as an ordinary exit status of 101.
std::expected<int, std::string> run_window_host(const AppContext& context, shell::AssetTable assets,
                                                shell::InvokeHandler handler, SetupHook setup) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(std::string("cannot open the display"));
  }
  if (context.windows.empty()) return std::unexpected(std::string("no window is declared"));
  Host host(context, assets, std::move(handler), std::move(setup));
  const std::array termination_sources = {g_unix_signal_add(SIGINT, on_termination_signal, &host),
                                          g_unix_signal_add(SIGTERM, on_termination_signal, &host)};
  // Start-up waits for the loop's first idle moment, because a failed set-up ends by quitting the
  // loop, which must be running by then.
  g_idle_add(on_first_ready, &host);
  gtk_main();
  // A closure still running may answer through the host or ask its chooser. The main thread
  // keeps the main loop's context meanwhile, so what a closure hands to the loop waits there
  // instead of running on the closure's own thread.
  // The chooser is closed first: a closure waiting for a dialog would otherwise wait for a main
  // loop that no longer runs, and the pools' join would wait for it.
  g_main_context_acquire(nullptr);
  host.chooser->close();
  // Must come before the host is taken apart: work still running can use the bridge, the chooser
  // and the progress sink.
  runtime::stop_runtime();
  g_main_context_release(nullptr);
  // The sink captures the host by reference, so it is removed before this function returns.
  core::set_import_progress_sink(nullptr);
  *host.open = false;
  shell::set_chooser(nullptr);
  // These sources hold the host's address and would otherwise outlive it.
  for (const guint source : termination_sources) g_source_remove(source);
  return host.exit_status;
}

}  // namespace quorvelin::hosts::window
