/*
 * Sends every notice through one process-wide presenter, and shows a modal box when none is set.
 */
#include "notice.h"

namespace {

NoticePresenter& presenter() {
  static NoticePresenter current;
  return current;
}

}  // namespace

void showNotice(QMessageBox::Icon icon, const QString& title, const QString& text) {
  if (presenter()) {
    presenter()(icon, title, text);
    return;
  }
  QMessageBox box(icon, title, text, QMessageBox::Ok);
  box.exec();
}

void setNoticePresenter(NoticePresenter replacement) { presenter() = std::move(replacement); }
