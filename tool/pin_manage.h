#pragma once
// The PIN page: verify the user PIN, or change it.
#include <QLineEdit>
#include <QPushButton>

#include "token_page.h"

class PINManage : public TokenPage {
  Q_OBJECT

public:
  explicit PINManage(QWidget* parent = nullptr);

  QLineEdit* verifyField() const { return lineEditVerify_; }
  QLineEdit* oldField() const { return lineEditAlterOld_; }
  QLineEdit* newField() const { return lineEditAlterNew_; }
  QLineEdit* confirmField() const { return lineEditAlterReNew_; }
  // Whether a PIN request is on its way (both buttons are off meanwhile).
  bool busy() const { return busy_; }

public slots:
  void on_verify();
  void on_alter();

protected:
  // A request for the previous record is dropped with its answer.
  void recordChanged() override { setBusy(false); }

private:
  struct PinAnswer {
    ULONG code = kNotAvailable;
    ULONG retries = 0;
  };
  void setBusy(bool busy);
  void report(const PinAnswer& answer, const QString& success);

  QLineEdit* lineEditVerify_;
  QLineEdit* lineEditAlterOld_;
  QLineEdit* lineEditAlterNew_;
  QLineEdit* lineEditAlterReNew_;
  QPushButton* btnVerify_;
  QPushButton* btnAlter_;
  bool busy_ = false;
};

// The message for a PIN operation's result (not for success).
QString pinFailureText(ULONG code, ULONG retries);
