#include "dialog/controls.hpp"

namespace zen {

void CHECK_RUN(RunState& st, DialogRecord& dialog, int /*id*/, int /*kind*/) {
    if (st.FILES.INSTATE != 0 && st.FILES.IOUTSTATE != 0) {
        DIALOG_SET_ENABLED(dialog, kIdRun, true);
        DIALOG_SET_TEXT(dialog, kIdStatus, kRunPrompt);
    } else {
        DIALOG_SET_ENABLED(dialog, kIdRun, false);
        DIALOG_SET_TEXT(dialog, kIdStatus, kSelectPrompt);
    }
}

void MANAGEAXIS(DialogRecord& dialog, int id, int /*kind*/) {
    const char* labels = nullptr;
    if (id == kIdDirectAxis) labels = "UVW";
    if (id == kIdReciprocalAxis) labels = "hkl";
    if (labels == nullptr) return;
    for (int i = 0; i < 3; ++i) DIALOG_SET_TEXT(dialog, kIdAxisLabel1 + i, std::string_view(labels + i, 1));
}

void WLINE(DialogRecord& dialog, std::string_view message) {
    DIALOG_SET_TEXT(dialog, kIdStatus, message);  // trailing blanks are dropped there
    DIALOG_FLUSH(dialog);
}

void DialogStatus::WLINE(std::string_view message) { zen::WLINE(dialog_, message); }

void DialogSelectionView::show_name(Side side, std::string_view name) {
    DIALOG_SET_TEXT(dialog_, side == Side::Input ? kIdInputName : kIdOutputName, name);
}

bool DialogSelectionView::generate_checked() { return DIALOG_GET_CHECKED(dialog_, kIdGenerate); }

void DialogSelectionView::set_generate_checked(bool checked) { DIALOG_SET_CHECKED(dialog_, kIdGenerate, checked); }

void DialogSelectionView::check_run() { CHECK_RUN(st_, dialog_, 0, kClicked); }

void DialogSelectionView::show_message(std::string_view message) { WLINE(dialog_, message); }

}  // namespace zen
