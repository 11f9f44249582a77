#include "platform/desktop/shell.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <fstream>
#include <map>
#include <thread>
#include <variant>
#include <vector>

#include "platform/base/strings.h"
#include "platform/desktop/bridge_script.h"
#include "platform/desktop/protocol.h"

namespace lk::desktop {
namespace {

std::string take_error(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

std::string js_string(JSCValue* object, const char* name) {
    if (!object || !jsc_value_is_object(object)) return {};
    JSCValue* v = jsc_value_object_get_property(object, name);
    std::string out;
    if (v && jsc_value_is_string(v)) {
        char* s = jsc_value_to_string(v);
        out = s;
        g_free(s);
    }
    if (v) g_object_unref(v);
    return out;
}

// A non-negative integer property, or -1.
int64_t js_index(JSCValue* object, const char* name) {
    if (!object || !jsc_value_is_object(object)) return -1;
    JSCValue* v = jsc_value_object_get_property(object, name);
    int64_t out = -1;
    if (v && jsc_value_is_number(v)) {
        double d = jsc_value_to_double(v);
        if (d >= 0 && d <= 9007199254740991.0 && d == static_cast<double>(static_cast<int64_t>(d)))
            out = static_cast<int64_t>(d);
    }
    if (v) g_object_unref(v);
    return out;
}

bool js_present(JSCValue* object, const char* name) {
    if (!object || !jsc_value_is_object(object)) return false;
    JSCValue* v = jsc_value_object_get_property(object, name);
    bool present = v && !jsc_value_is_undefined(v) && !jsc_value_is_null(v);
    if (v) g_object_unref(v);
    return present;
}

class SystemOpener : public Opener {
public:
    Status open_url(const std::string& url) override {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error))
            return Error(take_error(error));
        return {};
    }
    Status open_path(const std::string& path) override {
        if (path.empty() || path[0] != '/') return Error(cat("Path is not absolute: ", path));
        GFile* file = g_file_new_for_path(path.c_str());
        if (!g_file_query_exists(file, nullptr)) {
            g_object_unref(file);
            return Error(cat("Path does not exist: ", path));
        }
        char* uri = g_file_get_uri(file);
        GError* error = nullptr;
        bool ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
        g_free(uri);
        g_object_unref(file);
        if (!ok) return Error(take_error(error));
        return {};
    }
};

class ExecRestart : public ProcessControl {
public:
    explicit ExecRestart(std::function<std::string()> program) : program_(std::move(program)) {}
    void restart() override {
        // The main loop ends first so the window goes away cleanly; Shell::run execs afterwards.
        target() = program_ ? program_() : std::string("/proc/self/exe");
        requested_ = true;
        gtk_main_quit();
    }
    static bool requested() { return requested_; }
    static std::string& target() {
        static std::string program = "/proc/self/exe";
        return program;
    }

private:
    std::function<std::string()> program_;
    static inline std::atomic<bool> requested_{false};
};

[[noreturn]] void reexec_self(const std::string& program) {
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(cmdline, arg, '\0')) args.push_back(arg);
    if (args.empty()) args.push_back("larkspan");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

struct Listener {
    std::string event;
    uint64_t handler;
};

class GtkShell : public Shell {
public:
    GtkShell(ShellOptions options, ShellHooks hooks, std::unique_ptr<Opener> opener,
             std::unique_ptr<ProcessControl> process)
        : options_(std::move(options)),
          hooks_(std::move(hooks)),
          opener_(std::move(opener)),
          process_(std::move(process)),
          origin_(cat(options_.scheme, "://", options_.host)) {}

    Status run() override {
        TRY_STATUS(build_window());
        g_idle_add(
            [](gpointer self) -> gboolean {
                auto* shell = static_cast<GtkShell*>(self);
                if (shell->hooks_.ready) shell->hooks_.ready();
                return G_SOURCE_REMOVE;
            },
            this);
        gtk_main();
        if (ExecRestart::requested()) reexec_self(ExecRestart::target());
        return {};
    }

    void emit(const std::string& event, const std::string& payload_json) override {
        post([this, event, payload_json] { deliver(event, payload_json); });
    }

    void post(std::function<void()> task) override {
        auto* heap = new std::function<void()>(std::move(task));
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

private:
    Status build_window() {
        const WindowOptions& w = options_.window;
        WebKitWebContext* context = webkit_web_context_get_default();
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, options_.scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                    options_.scheme.c_str());
        webkit_web_context_register_uri_scheme(context, options_.scheme.c_str(), &on_scheme_request,
                                               this, nullptr);

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        std::string pattern = cat(origin_, "/*");
        const char* allow[] = {pattern.c_str(), nullptr};
        WebKitUserScript* page_script = webkit_user_script_new(
            kPageBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        WebKitUserScript* world_script = webkit_user_script_new_for_world(
            kWorldBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allow, nullptr);
        webkit_user_content_manager_add_script(content, page_script);
        webkit_user_content_manager_add_script(content, world_script);
        webkit_user_script_unref(page_script);
        webkit_user_script_unref(world_script);
        g_signal_connect(content, cat("script-message-with-reply-received::", kBridgeHandler).c_str(),
                         G_CALLBACK(&on_message), this);
        if (!webkit_user_content_manager_register_script_message_handler_with_reply(
                content, kBridgeHandler, kBridgeWorld))
            return Error("cannot register the command bridge");

        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                             "user-content-manager", content, nullptr));
        g_object_unref(content);
        WebKitSettings* settings = webkit_web_view_get_settings(view_);
        webkit_settings_set_enable_developer_extras(settings, w.devtools);
        webkit_settings_set_enable_javascript(settings, TRUE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
        webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
        g_signal_connect(view_, "decide-policy", G_CALLBACK(&on_decide_policy), this);
        g_signal_connect(view_, "load-changed", G_CALLBACK(&on_load_changed), this);

        window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_title(window_, w.title.c_str());
        gtk_window_set_default_size(window_, w.width, w.height);
        if (w.min_width > 0 || w.min_height > 0) {
            GdkGeometry hints{};
            hints.min_width = w.min_width;
            hints.min_height = w.min_height;
            gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
        }
        gtk_window_set_resizable(window_, w.resizable);
        gtk_window_set_decorated(window_, w.decorations);
        gtk_window_set_keep_above(window_, w.always_on_top);
        gtk_window_set_skip_taskbar_hint(window_, w.skip_taskbar);
        if (w.maximized) gtk_window_maximize(window_);
        if (w.fullscreen) gtk_window_fullscreen(window_);
        if (!w.drag_drop) gtk_drag_dest_unset(GTK_WIDGET(view_));
        if (w.icon_size > 0 &&
            w.icon_rgba.size() == static_cast<size_t>(w.icon_size) * static_cast<size_t>(w.icon_size) * 4) {
            // The pixels stay in options_, which lives as long as the window.
            GdkPixbuf* icon = gdk_pixbuf_new_from_data(w.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE,
                                                       8, w.icon_size, w.icon_size,
                                                       w.icon_size * 4, nullptr, nullptr);
            gtk_window_set_icon(window_, icon);
            g_object_unref(icon);
        }
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        g_signal_connect(window_, "key-press-event", G_CALLBACK(&on_key_press), this);
        g_signal_connect(window_, "delete-event", G_CALLBACK(&on_delete), this);
        g_signal_connect(window_, "destroy", G_CALLBACK(&on_destroy), this);

        webkit_web_view_load_uri(view_, cat(origin_, "/", w.page).c_str());
        if (w.visible) {
            gtk_widget_show_all(GTK_WIDGET(window_));
            gtk_window_present(window_);
        }
        return {};
    }

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        if (!is_app_uri(uri ? uri : "", self->options_.scheme, self->options_.host)) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Unknown host");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        const char* path = webkit_uri_scheme_request_get_path(request);
        const EmbeddedAsset* asset = resolve_asset(self->options_.assets, path ? path : "/");
        Result<std::string> body = asset ? decompress_asset(*asset) : Error("no page");
        if (!body.ok()) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, body.message().c_str());
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        auto* text = new std::string(std::move(body).value());
        GBytes* bytes = g_bytes_new_with_free_func(
            text->data(), text->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
            text);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        std::string mime(asset->mime);
        webkit_uri_scheme_response_set_content_type(response, mime.c_str());
        webkit_uri_scheme_response_set_status(response, 200, nullptr);
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", mime.c_str());
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    self->options_.content_security_policy.c_str());
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // The window shows the application's own pages only; outside links go through the
            // opener, which the interface calls itself. A frame's own inline document (the
            // report viewer's srcdoc frame, which runs no script) is part of the page: WebKit
            // asks for it as a navigation of that frame, and only an iframe can have it.
            const std::string_view target = uri ? uri : "";
            if (target != "about:srcdoc" && !is_app_uri(target, self->options_.scheme, self->options_.host)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
        }
        return FALSE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        // A new document has none of the old one's callbacks.
        if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkShell*>(data)->listeners_.clear();
    }

    // Ctrl+Q quits, as in every Linux desktop program. The window sees the key before the web
    // view does, so it works while a text field has the focus or the page is busy, and it
    // closes the window the way its close button does (the close request saves live rows).
    static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
        if (mods != GDK_CONTROL_MASK || gdk_keyval_to_lower(event->keyval) != GDK_KEY_q) return FALSE;
        gtk_window_close(self->window_);
        return TRUE;
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        if (self->hooks_.window_event)
            self->hooks_.window_event(self->options_.window.label, ShellWindowEvent::CloseRequested);
        return FALSE;  // never prevents the close
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        if (self->hooks_.window_event)
            self->hooks_.window_event(self->options_.window.label, ShellWindowEvent::Destroyed);
        gtk_main_quit();
    }

    static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                               WebKitScriptMessageReply* reply, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        webkit_script_message_reply_ref(reply);
        JSCContext* context = jsc_value_get_context(message);
        g_object_ref(context);
        auto answered = std::make_shared<bool>(false);
        ShellReply answer = [reply, context, answered](bool ok, std::string body) {
            if (*answered) return;
            *answered = true;
            std::string text = reply_json(ok, body);
            JSCValue* value = jsc_value_new_string(context, text.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        };
        const char* uri = webkit_web_view_get_uri(self->view_);
        std::string name = js_string(message, "cmd");
        std::string args = js_string(message, "args");
        if (args.empty()) args = "{}";
        if (!is_app_uri(uri ? uri : "", self->options_.scheme, self->options_.host)) {
            answer(false, self->options_.not_allowed_text(name));
        } else if (is_shell_operation(name)) {
            self->shell_operation(name, args, context, answer);
        } else if (self->hooks_.command) {
            self->hooks_.command(std::move(name), std::move(args), answer);
        } else {
            answer(false, cat("Command ", name, " not found"));
        }
        return TRUE;
    }

    void shell_operation(const std::string& name, const std::string& args_json,
                         JSCContext* context, const ShellReply& answer) {
        if (!options_.operation_permitted || !options_.operation_permitted(name) ||
            options_.window.label != "main") {
            answer(false, options_.not_allowed_text(name));
            return;
        }
        JSCValue* args = jsc_value_new_from_json(context, args_json.c_str());
        auto done = [&](Status status) {
            status.ok() ? answer(true, "null") : answer(false, status.message());
        };
        if (name == "plugin:event|listen") {
            std::string event = js_string(args, "event");
            int64_t handler = js_index(args, "handler");
            if (event.empty() || handler < 0) {
                answer(false, "invalid args for plugin:event|listen: event and handler are required");
            } else {
                uint64_t id = next_event_id_++;
                listeners_[id] = {event, static_cast<uint64_t>(handler)};
                answer(true, std::to_string(id));
            }
        } else if (name == "plugin:event|unlisten") {
            int64_t id = js_index(args, "eventId");
            if (id >= 0) listeners_.erase(static_cast<uint64_t>(id));
            answer(true, "null");
        } else if (name == "plugin:opener|open_url") {
            std::string url = js_string(args, "url");
            if (js_present(args, "with"))
                answer(false, "Opening with a chosen program is not supported");
            else if (!options_.open_url_permitted || !options_.open_url_permitted(url))
                answer(false, cat("Not allowed to open url ", url));
            else
                done(opener_->open_url(url));
        } else if (name == "plugin:opener|open_path") {
            if (js_present(args, "with"))
                answer(false, "Opening with a chosen program is not supported");
            else
                done(opener_->open_path(js_string(args, "path")));
        } else if (name == "plugin:process|restart") {
            answer(true, "null");
            process_->restart();
        } else if (name == "plugin:resources|close") {
            int64_t rid = js_index(args, "rid");
            if (rid >= 0) close_resource(static_cast<uint64_t>(rid));
            answer(true, "null");
        } else if (starts_with(name, "plugin:updater|") && options_.updater) {
            updater_operation(name.substr(15), args, answer);
        } else {
            answer(false, cat("Command ", name, " not found"));
        }
        if (args) g_object_unref(args);
    }

    // A check's release and a download's verified file are handed to the page as numbered
    // resources, which it names in the next call and closes when it is done with them.
    using Resource = std::variant<ReleaseInfo, std::filesystem::path>;

    void close_resource(uint64_t rid) {
        auto found = resources_.find(rid);
        if (found == resources_.end()) return;
        if (auto* file = std::get_if<std::filesystem::path>(&found->second)) {
            std::error_code ignored;
            std::filesystem::remove(*file, ignored);
        }
        resources_.erase(found);
    }

    uint64_t add_resource(Resource resource) {
        uint64_t rid = next_resource_++;
        resources_.emplace(rid, std::move(resource));
        return rid;
    }

    // Runs `work` off the main loop (it downloads and unpacks) and hands its value to `done` on
    // the loop. A failure's reason goes to the log; the page receives it as the rejection too.
    template <class T>
    void off_loop(std::string operation, std::function<Result<T>()> work, std::function<void(T)> done,
                  ShellReply answer) {
        std::thread([this, operation = std::move(operation), work = std::move(work), done = std::move(done),
                     answer = std::move(answer)] {
            auto result = std::make_shared<Result<T>>(work());
            post([this, operation, result, done, answer] {
                if (result->ok()) {
                    done(std::move(**result));
                    return;
                }
                if (options_.log) options_.log(cat("update ", operation, " failed: ", result->message()));
                answer(false, result->message());
            });
        }).detach();
    }

    void updater_operation(const std::string& op, JSCValue* args, const ShellReply& answer) {
        std::shared_ptr<Updater> updater = options_.updater;
        if (op == "check") {
            int64_t timeout = js_index(args, "timeout");
            auto limit = std::chrono::milliseconds(timeout > 0 ? std::min<int64_t>(timeout, 600'000) : 10'000);
            off_loop<std::optional<ReleaseInfo>>(
                "check", [updater, limit] { return updater->check(limit); },
                [this, updater, answer](std::optional<ReleaseInfo> found) {
                    if (!found) {
                        answer(true, "null");
                        return;
                    }
                    std::string version = found->version, date = found->date, notes = found->notes;
                    uint64_t rid = add_resource(std::move(*found));
                    answer(true, cat("{\"rid\":", rid, ",\"currentVersion\":", json_quote(updater->current_version()),
                                     ",\"version\":", json_quote(version), ",\"date\":", json_quote(date),
                                     ",\"body\":", json_quote(notes), "}"));
                },
                answer);
            return;
        }
        const bool both = op == "download_and_install";
        if (op == "download" || both) {
            int64_t rid = js_index(args, "rid");
            int64_t channel = js_index(args, "onEvent");
            auto found = rid >= 0 ? resources_.find(static_cast<uint64_t>(rid)) : resources_.end();
            if (found == resources_.end() || !std::holds_alternative<ReleaseInfo>(found->second)) {
                answer(false, "resource id is invalid");
                return;
            }
            ReleaseInfo release = std::get<ReleaseInfo>(found->second);
            DownloadProgress progress = [this, channel](std::string_view event, std::optional<uint64_t> length) {
                if (channel < 0) return;
                std::string data = event == "Started"
                                       ? cat("{\"contentLength\":", length ? std::to_string(*length) : "null", "}")
                                   : event == "Progress" ? cat("{\"chunkLength\":", length.value_or(0), "}")
                                                         : std::string("{}");
                emit_to(static_cast<uint64_t>(channel), "updater-progress",
                        cat("{\"event\":", json_quote(event), ",\"data\":", data, "}"));
            };
            off_loop<std::filesystem::path>(
                op,
                [updater, release, progress, both]() -> Result<std::filesystem::path> {
                    TRY(auto file, updater->download(release, progress));
                    if (!both) return file;
                    Status installed = updater->install(release, file);
                    std::error_code ignored;
                    std::filesystem::remove(file, ignored);
                    TRY_STATUS(installed);
                    return std::filesystem::path();
                },
                [this, answer, both](std::filesystem::path file) {
                    answer(true, both ? std::string("null") : std::to_string(add_resource(std::move(file))));
                },
                answer);
            return;
        }
        if (op == "install") {
            auto update = resources_.find(static_cast<uint64_t>(std::max<int64_t>(0, js_index(args, "updateRid"))));
            auto bytes = resources_.find(static_cast<uint64_t>(std::max<int64_t>(0, js_index(args, "bytesRid"))));
            if (update == resources_.end() || bytes == resources_.end() ||
                !std::holds_alternative<ReleaseInfo>(update->second) ||
                !std::holds_alternative<std::filesystem::path>(bytes->second)) {
                answer(false, "resource id is invalid");
                return;
            }
            ReleaseInfo release = std::get<ReleaseInfo>(update->second);
            std::filesystem::path file = std::get<std::filesystem::path>(bytes->second);
            resources_.erase(bytes);
            off_loop<bool>(
                "install",
                [updater, release, file]() -> Result<bool> {
                    Status installed = updater->install(release, file);
                    std::error_code ignored;
                    std::filesystem::remove(file, ignored);
                    TRY_STATUS(installed);
                    return true;
                },
                [answer](bool) { answer(true, "null"); }, answer);
            return;
        }
        answer(false, cat("Command plugin:updater|", op, " not found"));
    }

    // A message on a channel the page made with transformCallback. Any thread.
    void emit_to(uint64_t handler, std::string event, std::string payload_json) {
        post([this, handler, event = std::move(event), payload_json = std::move(payload_json)] {
            if (!view_) return;
            std::string script = cat("window.__larkspanDeliver(", event_json(handler, event, 0, payload_json), ")");
            webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, kBridgeWorld, nullptr, nullptr, nullptr,
                                                nullptr);
        });
    }

    void deliver(const std::string& event, const std::string& payload_json) {
        if (!view_) return;
        for (const auto& [id, listener] : listeners_) {
            if (listener.event != event) continue;
            std::string script =
                cat("window.__larkspanDeliver(", event_json(listener.handler, event, id, payload_json),
                    ")");
            webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, kBridgeWorld, nullptr,
                                                nullptr, nullptr, nullptr);
        }
    }

    ShellOptions options_;
    ShellHooks hooks_;
    std::unique_ptr<Opener> opener_;
    std::unique_ptr<ProcessControl> process_;
    std::string origin_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::map<uint64_t, Listener> listeners_;
    uint64_t next_event_id_ = 1;
    std::map<uint64_t, Resource> resources_;
    uint64_t next_resource_ = 1;
};

}  // namespace

std::unique_ptr<Opener> system_opener() { return std::make_unique<SystemOpener>(); }
std::unique_ptr<ProcessControl> exec_restart(std::function<std::string()> program) {
    return std::make_unique<ExecRestart>(std::move(program));
}

Status init_toolkit() {
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        const char* wayland = g_getenv("WAYLAND_DISPLAY");
        if ((!display || !*display) && (!wayland || !*wayland))
            return Error("no display: neither DISPLAY nor WAYLAND_DISPLAY is set");
        return Error(cat("cannot open display ", display ? display : wayland));
    }
    return {};
}

std::unique_ptr<Shell> create_shell(ShellOptions options, ShellHooks hooks,
                                    std::unique_ptr<Opener> opener,
                                    std::unique_ptr<ProcessControl> process) {
    if (!opener) opener = system_opener();
    if (!process) process = exec_restart();
    if (!options.not_allowed_text)
        options.not_allowed_text = [](std::string_view op) {
            return cat("Command ", op, " not allowed by ACL");
        };
    return std::make_unique<GtkShell>(std::move(options), std::move(hooks), std::move(opener),
                                      std::move(process));
}

}  // namespace lk::desktop
