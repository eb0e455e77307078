#pragma once
// Modal message boxes of the pages. Tests replace the presenter to read what
// would have been shown.
#include <QMessageBox>
#include <QString>

#include <functional>

using NoticePresenter = std::function<void(QMessageBox::Icon, const QString& title, const QString& text)>;

// Shows a box with a single OK button and no parent window.
void showNotice(QMessageBox::Icon icon, const QString& title, const QString& text);
// Replaces the presenter; an empty one restores the message box.
void setNoticePresenter(NoticePresenter presenter);
