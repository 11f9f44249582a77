/*
 * Asks the user for a save path or a folder and blocks the calling thread until there is an
 * answer. A request goes to the desktop portal if one owns its name on the session bus, otherwise
 * to a GTK dialog. The portal path waits in a private main loop on the calling thread, while the
 * GTK path hands a heap-allocated wait object to the main loop and sleeps on a future. Both give a
 * path, an empty optional for a cancelled dialog, or, on the portal path, an error.
 */
#include "platform/desktop/file_dialogs.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>

namespace lk::desktop {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kFileChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kDialogFailedText = "The file dialog failed";

using Answer = Result<std::optional<std::string>>;

struct Request {
    bool save = false;
    // An empty folder sets no starting folder in either dialog; the file name below is read only
    // when saving.
    std::string start_folder;  // empty: none
    std::string file_name;
};

// Takes ownership of the error and frees it, so the caller must not touch it afterwards. A null
// error or message gives the general text.
std::string gerror_text(GError* error) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : kDialogFailedText;
    if (error != nullptr) g_error_free(error);
    return text;
}

// ---- the desktop portal ----------------------------------------------------------------------

// Without an address or a bus socket in the runtime directory GLib would try to launch a bus
// of its own; a desktop without a session bus has no portal either.
bool session_bus_configured() {
    if (const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0')
        return true;
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    gchar* socket = g_build_filename(runtime, "bus", nullptr);
    const bool present = g_file_test(socket, G_FILE_TEST_EXISTS);
    g_free(socket);
    return present;
}

// Returns a reference the caller must release, or nullptr when no bus is configured or the
// connection fails.
GDBusConnection* session_bus() {
    if (!session_bus_configured()) return nullptr;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (error != nullptr) g_error_free(error);
    return bus;
}

// Asks the bus itself whether the portal's name has an owner, which does not start the portal. A
// failed call or one that takes longer than 2000 ms counts as not running, and the GTK dialog is
// used.
bool portal_running(GDBusConnection* bus) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", kPortalName), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (reply == nullptr) {
        g_error_free(error);
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

struct PortalWait {
    GMainLoop* loop = nullptr;
    bool answered = false;
    // Starts at a value that is neither success (0) nor cancel (1), so it reads as a failure
    // unless a response overwrites it.
    guint32 response = 2;
    std::optional<std::string> path;
};

// Runs on the thread waiting in portal_dialog, while that thread's loop iterates, so the wait
// object needs no lock. Only the first URI is used, and one that does not convert to a local file
// name leaves the path empty, which portal_dialog reports as a failure.
void on_portal_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
    auto* wait = static_cast<PortalWait*>(data);
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &wait->response, &results);
    if (wait->response == 0 && results != nullptr) {
        const gchar** uris = nullptr;
        // This format borrows the strings from the results, so only the array is freed, and the
        // path must be copied before the results are released.
        if (g_variant_lookup(results, "uris", "^a&s", &uris) && uris != nullptr && uris[0] != nullptr) {
            if (gchar* file = g_filename_from_uri(uris[0], nullptr, nullptr)) {
                wait->path = file;
                g_free(file);
            }
        }
        g_free(uris);
    }
    if (results != nullptr) g_variant_unref(results);
    wait->answered = true;
    g_main_loop_quit(wait->loop);
}

// The object path the portal will answer on for `token`, derived from our unique bus name.
std::string request_path(GDBusConnection* bus, const std::string& token) {
    // A unique name of ":1.42" becomes "1_42", so the token "larkspan1" gives
    // "/org/freedesktop/portal/desktop/request/1_42/larkspan1".
    std::string sender = g_dbus_connection_get_unique_name(bus);
    if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
    for (char& c : sender)
        if (c == '.') c = '_';
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

Answer portal_dialog(GDBusConnection* bus, const Request& request) {
    // Atomic because dialogs may be opened from several threads; each request needs its own token,
    // or two would listen on the same path.
    static std::atomic<unsigned> counter{0};
    const std::string token = "larkspan" + std::to_string(++counter);

    // Signals are delivered to this thread's own context, so the wait never touches the GTK
    // main loop.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    PortalWait wait;
    wait.loop = g_main_loop_new(context, FALSE);
    const std::string path = request_path(bus, token);
    // Subscribed before the call is made, so a response sent right after it cannot be missed. The
    // context must already be pushed, as GLib delivers the signal to the context that is the
    // thread's default at this moment.
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus, kPortalName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_portal_response, &wait, nullptr);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    if (request.save) g_variant_builder_add(&options, "{sv}", "current_name", g_variant_new_string(request.file_name.c_str()));
    // Turns the open dialog into one that picks a folder instead of a file.
    if (!request.save) g_variant_builder_add(&options, "{sv}", "directory", g_variant_new_boolean(TRUE));
    if (!request.start_folder.empty())
        g_variant_builder_add(&options, "{sv}", "current_folder", g_variant_new_bytestring(request.start_folder.c_str()));

    GError* error = nullptr;
    // Returns as soon as the portal has accepted the request; the user's choice arrives later
    // through the signal. The options builder is consumed here.
    GVariant* handle = g_dbus_connection_call_sync(
        bus, kPortalName, kPortalPath, kFileChooser, request.save ? "SaveFile" : "OpenFile",
        g_variant_new("(ssa{sv})", "", "", &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        &error);
    // Stays an empty optional for response 1, the user's cancel, which is therefore not an error.
    Answer answer = std::optional<std::string>();
    if (handle == nullptr) {
        answer = Error(gerror_text(error));
    } else {
        g_variant_unref(handle);
        while (!wait.answered) g_main_loop_run(wait.loop);
        if (wait.response == 0) {
            if (wait.path) {
                answer = std::optional<std::string>(*wait.path);
            } else {
                answer = Error(kDialogFailedText);
            }
        } else if (wait.response != 1) {
            answer = Error(kDialogFailedText);
        }
    }
    // The subscription holds a pointer to the local wait object, so it must go before the loop and
    // the object do. The context is popped before its last reference here is dropped.
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    g_main_loop_unref(wait.loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return answer;
}

// ---- GTK's native chooser, on the main thread -----------------------------------------------

struct GtkWait {
    Request request;
    // Fulfilled once by on_gtk_response, which also deletes the whole object.
    std::promise<Answer> answer;
};

// Takes over the wait object and the dialog's reference, so it must run only once per dialog. Any
// response but accept leaves the answer empty, the same as a cancel. Setting the value wakes the
// thread blocked in gtk_dialog.
void on_gtk_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<GtkWait> wait(static_cast<GtkWait*>(data));
    std::optional<std::string> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = file;
            g_free(file);
        }
    }
    g_object_unref(dialog);
    wait->answer.set_value(std::move(chosen));
}

// Runs on the main loop and returns without waiting for the user. The dialog's reference is kept
// until the response handler drops it, since no parent window holds it.
gboolean show_gtk_dialog(gpointer data) {
    auto* wait = static_cast<GtkWait*>(data);
    const Request& request = wait->request;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        nullptr, nullptr, request.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr,
        nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (request.save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_current_name(chooser, request.file_name.c_str());
    }
    if (!request.start_folder.empty()) gtk_file_chooser_set_current_folder(chooser, request.start_folder.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(on_gtk_response), wait);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    // Keeps the main loop from calling this again and opening a second dialog.
    return G_SOURCE_REMOVE;
}

Answer gtk_dialog(const Request& request) {
    auto* wait = new GtkWait{request, {}};
    // Taken before the wait object is handed over, because the response handler may delete it at
    // any time after that.
    std::future<Answer> answer = wait->answer.get_future();
    // The default context is the one the GTK main loop runs.
    g_main_context_invoke(nullptr, show_gtk_dialog, wait);
    // On the main thread this would block the very loop that has to deliver the response, and
    // never return.
    return answer.get();
}

// Once a portal is found its answer is final, even an error; GTK is not tried after it, so the
// user is not asked twice.
Answer run_dialog(const Request& request) {
    if (GDBusConnection* bus = session_bus()) {
        const bool portal = portal_running(bus);
        Answer answer = portal ? portal_dialog(bus, request) : Answer(std::optional<std::string>());
        g_object_unref(bus);
        if (portal) return answer;
    }
    return gtk_dialog(request);
}

}  // namespace

Result<std::optional<std::string>> NativeFileDialogs::save_file(const std::string& start_folder,
                                                                const std::string& file_name) {
    return run_dialog({true, start_folder, file_name});
}

Result<std::optional<std::string>> NativeFileDialogs::choose_folder(const std::optional<std::string>& start_folder) {
    return run_dialog({false, start_folder.value_or(std::string()), {}});
}

}  // namespace lk::desktop
