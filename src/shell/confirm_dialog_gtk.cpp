#include "shell/confirm_dialog_gtk.hpp"

#include <utility>

namespace velmor {

void show_confirmation(GtkWindow* parent, const Confirmation& question, std::function<void(bool)> answered) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.question.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", question.detail.c_str());
  // The title is what the window list (and a test's search) shows; the heading says the same.
  gtk_window_set_title(GTK_WINDOW(dialog), question.question.c_str());
  GtkWidget* cancel = gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), question.accept.c_str(), GTK_RESPONSE_ACCEPT);
  // A key pressed as the dialog appears must not agree: Enter means Cancel until the user moves on.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);

  auto* pending = new std::function<void(bool)>(std::move(answered));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
        auto* answer = static_cast<std::function<void(bool)>*>(data);
        if (*answer) std::exchange(*answer, nullptr)(response == GTK_RESPONSE_ACCEPT);
        gtk_widget_destroy(GTK_WIDGET(self));
      }),
      pending,
      +[](gpointer data, GClosure*) {
        // Destroyed without an answer (its window went first): that is no.
        auto* answer = static_cast<std::function<void(bool)>*>(data);
        if (*answer) (*answer)(false);
        delete answer;
      },
      static_cast<GConnectFlags>(0));
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(cancel);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace velmor
