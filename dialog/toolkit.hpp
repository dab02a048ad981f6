// The dialog toolkit: a dialog built from a template, its controls known by their
// numeric ids, routines attached to its buttons, run modally. A thin layer over Qt
// Widgets; templates are Qt Designer files compiled in as resources.
#pragma once

#include <functional>
#include <string>
#include <string_view>

class QWidget;

namespace zen {

struct DialogRecord;

// Callback kinds handed to a routine with the record and the control id.
inline constexpr int kClicked = 1;

using DialogCallback = std::function<void(DialogRecord& dialog, int id, int kind)>;

// The resource that holds a template: ":/zenvoral/templates/<id>.ui".
std::string template_resource(int template_id);

// Builds the dialog of template `template_id`, owned by `owner`. False when the
// template does not exist or cannot be loaded; `dlg` is then left null.
bool DIALOG_INIT(int template_id, DialogRecord*& dlg, QWidget* owner = nullptr);

// The routine is called whenever the button, check box or radio button `id` is
// clicked. A push button without a routine closes the dialog with its id.
void DIALOG_SET_CALLBACK(DialogRecord& dlg, int id, DialogCallback routine);
void DIALOG_SET_ENABLED(DialogRecord& dlg, int id, bool enabled);
void DIALOG_SET_CHECKED(DialogRecord& dlg, int id, bool checked);
bool DIALOG_GET_CHECKED(DialogRecord& dlg, int id);
// An edit field's content or a static text's caption, without trailing blanks.
void DIALOG_SET_TEXT(DialogRecord& dlg, int id, std::string_view text);
// An edit field's content, cut to `length` characters or blank-filled to it.
std::string DIALOG_GET_TEXT(DialogRecord& dlg, int id, std::size_t length);
// Shows the dialog modally; returns the id of the button that closed it (Escape and
// the close box count as Exit, id 2).
int DIALOG_RUN_MODAL(DialogRecord& dlg);
// Ends the modal run with `id`, as a push button without a routine does.
void DIALOG_END(DialogRecord& dlg, int id);
// Paints every change made since the last paint before it returns. Posts and
// handles no other event: no input reaches the dialog here.
void DIALOG_FLUSH(DialogRecord& dlg);
void DIALOG_RELEASE(DialogRecord*& dlg);

// The id that closing the dialog by Escape or by the close box reports.
inline constexpr int kExitId = 2;

// For the program's own use and for tests: the widget behind a control id, or null.
QWidget* dialog_control(DialogRecord& dlg, int id);
QWidget* dialog_widget(DialogRecord& dlg);

}  // namespace zen
