/*
 * Builds the PIN page, checks its fields and hands verify and change requests to the record's
 * worker. Each PIN leaves its field as a copy that is wiped when destroyed. The busy flag stops a
 * second request from starting until the answer arrives or the record changes.
 */
#include "pin_manage.h"

#include <string.h>

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "form_helpers.h"
#include "notice.h"

namespace {

const QString title = QStringLiteral("PIN操作");

// Takes a field's text as UTF-8 and wipes the field's copy.
std::string takeText(QLineEdit* field) {
  QString text = field->text();
  QByteArray utf8 = text.toUtf8();
  std::string taken(utf8.constData(), size_t(utf8.size()));
  explicit_bzero(utf8.data(), size_t(utf8.size()));
  text.fill(QChar(0));
  return taken;
}

// A PIN on its way to the worker; wiped however its request ends.
struct SecretText {
  // Copying is deleted, so the PIN is held in one place. The lambdas share it through shared_ptr,
  // and the destructor wipes it once the last capture is gone, whether the answer is shown or
  // dropped.
  explicit SecretText(std::string taken) : text(std::move(taken)) {}
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { explicit_bzero(text.data(), text.size()); }
  std::string text;
};

QLineEdit* pinField(QWidget* parent, const char* name) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(name);
  field->setEchoMode(QLineEdit::Password);
  field->setMinimumHeight(28);
  return field;
}

QPushButton* pinButton(QWidget* parent, const char* name, const QString& text) {
  auto* button = makeButton(parent, name, text);
  button->setMinimumSize(100, 28);
  return button;
}

// Every warning carries the page title.
void warn(const QString& text) { showNotice(QMessageBox::Warning, title, text); }

}  // namespace

// Picks the message by SKF code. An unknown code is shown as eight zero-padded hex digits, so code
// 42 reads "0000002a".
QString pinFailureText(ULONG code, ULONG retries) {
  switch (code) {
    case SAR_PIN_INCORRECT:
      return QStringLiteral("PIN错误，还可以输入%1次").arg(retries);
    case SAR_PIN_LOCKED:
      return QStringLiteral("PIN码已锁定，请联系管理员解锁!");
    case kNotAvailable:
      return QStringLiteral("UKey中没有应用，无法进行PIN操作!");
    case SAR_INVALIDPARAMERR:
      return QStringLiteral("PIN码过长或含有无效字符!");
    default:
      return QStringLiteral("PIN操作失败，错误码0x%1").arg(code, 8, 16, QLatin1Char('0'));
  }
}

// Lays out a verify group and a change group with a sunken line between them; the stretch below
// keeps the groups at the top.
PINManage::PINManage(QWidget* parent) : TokenPage(parent) {
  setObjectName("PINManage");
  resize(909, 429);
  setWindowTitle("PINManage");

  auto* groupVerify = new QGroupBox(QStringLiteral("PIN码验证"), this);
  groupVerify->setObjectName("groupVerify");
  groupVerify->setMinimumHeight(100);
  lineEditVerify_ = pinField(groupVerify, "lineEditVerify");
  btnVerify_ = pinButton(groupVerify, "btnVerify", QStringLiteral("PIN验证"));
  auto* verifyRow = new QHBoxLayout(groupVerify);
  verifyRow->addWidget(makeLabel(groupVerify, "label_4", QStringLiteral("用户PIN码：  ")));
  verifyRow->addWidget(lineEditVerify_, 1);
  verifyRow->addWidget(btnVerify_);

  auto* groupAlter = new QGroupBox(QStringLiteral("PIN码修改"), this);
  groupAlter->setObjectName("groupAlter");
  groupAlter->setMinimumHeight(150);
  lineEditAlterOld_ = pinField(groupAlter, "lineEditAlterOld");
  lineEditAlterNew_ = pinField(groupAlter, "lineEditAlterNew");
  lineEditAlterReNew_ = pinField(groupAlter, "lineEditAlterReNew");
  // Only a new PIN is held to the allowed set: an old PIN set elsewhere may
  // use any character and must still be typable.
  const QRegularExpression allowed(QStringLiteral("[a-zA-Z0-9_!@#$%^&*+=]{1,20}$"));
  // The validator matches the whole text, so each new-PIN field accepts only 1 to 20 characters
  // from this set.
  for (QLineEdit* field : {lineEditAlterNew_, lineEditAlterReNew_})
    field->setValidator(new QRegularExpressionValidator(allowed, field));
  btnAlter_ = pinButton(groupAlter, "btnAlter", QStringLiteral("PIN修改"));
  auto* alterForm = new QFormLayout;
  alterForm->addRow(makeLabel(groupAlter, "label", QStringLiteral("用户旧PIN码：")), lineEditAlterOld_);
  alterForm->addRow(makeLabel(groupAlter, "label_2", QStringLiteral("用户新PIN码：")), lineEditAlterNew_);
  alterForm->addRow(makeLabel(groupAlter, "label_3", QStringLiteral("确认新PIN码：")), lineEditAlterReNew_);
  auto* alterRow = new QHBoxLayout(groupAlter);
  alterRow->addLayout(alterForm, 1);
  alterRow->addWidget(btnAlter_, 0, Qt::AlignBottom);

  auto* page = new QVBoxLayout(this);
  page->addWidget(groupVerify);
  page->addWidget(makeSunkenLine(this));
  page->addWidget(groupAlter);
  page->addStretch(1);

  connect(btnVerify_, &QPushButton::clicked, this, &PINManage::on_verify);
  connect(btnAlter_, &QPushButton::clicked, this, &PINManage::on_alter);
}

// Both buttons follow the flag, so a click cannot start a second request while one is pending.
void PINManage::setBusy(bool busy) {
  busy_ = busy;
  btnVerify_->setEnabled(!busy);
  btnAlter_->setEnabled(!busy);
}

// Busy is cleared before the modal box opens, so the buttons are usable again as soon as it
// closes.
void PINManage::report(const PinAnswer& answer, const QString& success) {
  setBusy(false);
  if (answer.code == SAR_OK)
    showNotice(QMessageBox::Information, title, success);
  else
    warn(pinFailureText(answer.code, answer.retries));
}

// The empty field and the token are checked before the PIN is taken, so a refused click leaves the
// typed text in place.
void PINManage::on_verify() {
  if (busy_) return;
  if (lineEditVerify_->text().isEmpty()) return warn(QStringLiteral("请输入用户PIN码"));
  if (!tokenPresent()) return warn(QStringLiteral("请插入Usbkey!"));
  // The PIN is moved out of the field and the field is cleared before the request, so the text
  // does not stay in the field while the worker runs.
  auto pin = std::make_shared<SecretText>(takeText(lineEditVerify_));
  lineEditVerify_->clear();
  setBusy(true);
  // The work lambda runs on the record's worker with the shared PIN. The reply comes back through
  // TokenPage::request, which drops it if the record changes first; recordChanged then clears
  // busy.
  request<PinAnswer>(
      [pin](UkeyFunctionOperation& record) {
        PinAnswer answer;
        answer.code = record.verifyPin(pin->text, answer.retries);
        return answer;
      },
      [this](PinAnswer answer) { report(answer, QStringLiteral("PIN码验证成功!")); });
}

void PINManage::on_alter() {
  if (busy_) return;
  const struct {
    QLineEdit* field;
    const char* missing;
  } required[] = {
      {lineEditAlterOld_, "请输入用户旧PIN码"},
      {lineEditAlterNew_, "请输入用户新PIN码"},
      {lineEditAlterReNew_, "请输入用户确认新PIN码"},
  };
  // The fields are checked in the order old, new, confirm, and the first empty one stops the check
  // with its own message.
  for (const auto& check : required)
    if (check.field->text().isEmpty()) return warn(QString::fromUtf8(check.missing));
  // A mismatch is caught here, before any token work.
  if (lineEditAlterNew_->text() != lineEditAlterReNew_->text()) return warn(QStringLiteral("请确认新PIN码前后一致！"));
  if (!tokenPresent()) return warn(QStringLiteral("请插入Usbkey!"));

  auto oldPin = std::make_shared<SecretText>(takeText(lineEditAlterOld_));
  // The confirmed text is sent as the new PIN; the check above makes it equal to the new field.
  auto newPin = std::make_shared<SecretText>(takeText(lineEditAlterReNew_));
  // All three fields are cleared, including the new field whose text was not taken.
  for (QLineEdit* field : {lineEditAlterOld_, lineEditAlterNew_, lineEditAlterReNew_}) field->clear();
  setBusy(true);
  request<PinAnswer>(
      [oldPin, newPin](UkeyFunctionOperation& record) {
        PinAnswer answer;
        answer.code = record.changePin(oldPin->text, newPin->text, answer.retries);
        return answer;
      },
      [this](PinAnswer answer) { report(answer, QStringLiteral("PIN码修改成功!")); });
}
