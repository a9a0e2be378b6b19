/*
 * Opens the desktop's file chooser for the "open" command and answers with the chosen paths.
 * handle reads the options, sets up the chooser and returns while the dialog is still showing. The
 * response callback answers the call later, so what it needs travels in a heap-allocated Pending,
 * and it releases both that and the chooser.
 */
#include "shell/plugins/dialog.hpp"

#include <gtk/gtk.h>

#include "bridge/decode.hpp"

namespace velmor {
namespace {

struct OpenOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  bool directory = false;
  bool multiple = false;
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;  // name, extensions
};

std::expected<OpenOptions, std::string> read_options(const Json& args) {
  // Accepts the options either nested under "options" or directly as the arguments.
  const Json& options = args.contains("options") ? args["options"] : args;
  Fields f(options);
  OpenOptions out;
  out.title = f.get<std::optional<std::string>>("title");
  out.default_path = f.get<std::optional<std::string>>("defaultPath");
  out.directory = f.get<std::optional<bool>>("directory").value_or(false);
  out.multiple = f.get<std::optional<bool>>("multiple").value_or(false);
  auto filters = f.get<std::optional<Json>>("filters");
  // One check covers the five reads above, so none of their values may be used before it.
  if (f.error()) return std::unexpected(*f.error());
  // A "filters" value that is not an array is ignored, whereas a malformed entry inside an array
  // refuses the call.
  if (filters && filters->is_array()) {
    for (const auto& filter : *filters) {
      Fields ff(filter);
      auto name = ff.get<std::string>("name");
      auto extensions = ff.get<std::vector<std::string>>("extensions");
      if (ff.error()) return std::unexpected("filter: " + *ff.error());
      out.filters.emplace_back(name, extensions);
    }
  }
  return out;
}

}  // namespace

void DialogPlugin::handle(Shell&, std::string_view command, Call call) {
  // A shared pointer of its own, since the call object ends with this method and the answer comes
  // later.
  auto responder = call.responder;
  auto respond = [&](CommandResult r) {
    if (responder) responder->respond(std::move(r));
  };
  if (command != "open") return respond(fail("Command plugin:dialog|" + std::string(command) + " not found"));
  auto options = read_options(call.json() ? *call.json() : Json::object());
  if (!options) return respond(fail("Argument of plugin:dialog|open is invalid: " + options.error()));

  // The null parent ties the dialog to no window, and the null labels leave the button texts to
  // GTK. The returned reference belongs to this code until the callback drops it.
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      options->title ? options->title->c_str() : (options->directory ? "Choose a folder" : "Choose a file"), nullptr,
      options->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options->multiple);
  // Keeps the choice to local files, because the callback asks for file names rather than URIs.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
  // The path is taken as the folder to start in, not as a file to preselect.
  if (options->default_path) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), options->default_path->c_str());
  for (const auto& [name, extensions] : options->filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name.c_str());
    // Extensions come without a dot: "png" becomes the pattern "*.png".
    for (const auto& ext : extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    // The chooser takes over the filter's floating reference, so there is no unref here.
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
  }

  struct Pending {
    std::shared_ptr<Responder> responder;
    bool multiple;
  };
  auto* pending = new Pending{responder, options->multiple};
  // GTK calls back through a plain C function pointer, which can't hold captures; the unary plus
  // makes the lambda one, and the state comes through data.
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* p = static_cast<Pending*>(data);
                     // Stays null unless the user accepts, so a cancelled dialog is a successful
                     // answer without a path, not a failure.
                     Json answer = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                       Json paths = Json::array();
                       for (GSList* it = files; it; it = it->next) {
                         // Copies the characters into the JSON string, so the name can be freed
                         // straight after; the list's own nodes are freed after the loop.
                         paths.push_back(static_cast<char*>(it->data));
                         g_free(it->data);
                       }
                       g_slist_free(files);
                       // With multiple set, even one file comes as an array, ["/a"]; otherwise it
                       // is the bare string "/a".
                       if (p->multiple) answer = paths;
                       else if (!paths.empty()) answer = paths[0];
                     }
                     if (p->responder) p->responder->respond(ok_json(std::move(answer)));
                     // Nothing else frees these two. A second response would find both gone, so
                     // they are released only after the answer.
                     delete p;
                     g_object_unref(dialog);
                   }),
                   pending);
  // The dialog answers later from the main loop; the call stays open until then.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace velmor
