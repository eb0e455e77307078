/*
 * Builds the device information page and fills it from the token's DEVINFO record. The constructor
 * lays out one caption label and one value label per row from rowForms. A click on the query
 * button, or a change of record, runs on_ukeyUpdate. It clears the values and, when a token is
 * present, sends a request whose worker calls getDevInfo. The answer then goes to show, which
 * writes either the rows from formatDevInfo or a failure text.
 */
#include "basic_info.h"

#include <QGridLayout>
#include <QGroupBox>

#include "form_helpers.h"

namespace {

struct RowForm {
  const char* caption;
  const char* captionName;
  const char* valueName;
};

// The entries must stay in the order of the Row enum, because the labels are indexed by row and
// formatDevInfo returns its texts in that order; the array size rowCount makes the count match.
constexpr std::array<RowForm, BasicInfo::rowCount> rowForms = {{
    {"序列号：", "labelSerialNum", "labelSerialNumInfo"},
    {"设备硬件版本：", "labelHWVersion", "labelHWVersionInfo"},
    {"固件版本：", "labelFirmwareVersion", "labelFirmwareVersionInfo"},
    {"认证算法标识：", "labelDevAuthAlgId", "labelDevAuthAlgIdInfo"},
    {"总空间：", "labelTotalSpace", "labelTotalSpaceInfo"},
    {"可用空间：", "labelAvailableSpace", "labelAvailableSpaceInfo"},
    {"厂商名称：", "labelVendorName", "labelVendorNameInfo"},
}};

// Major 1 and minor 2 give "1.2".
QString versionText(const VERSION& version) { return QStringLiteral("%1.%2").arg(version.major).arg(version.minor); }

QString failureText(ULONG code) {
  // kNotAvailable gets its own message; every other code shows as eight zero-padded lowercase hex
  // digits, so 0x1A gives "0x0000001a".
  if (code == kNotAvailable) return QStringLiteral("无法读取设备信息：设备未连接或库不支持");
  return QStringLiteral("读取设备信息失败，错误码0x%1").arg(code, 8, 16, QLatin1Char('0'));
}

}  // namespace

std::array<QString, BasicInfo::rowCount> formatDevInfo(const DEVINFO& info) {
  return {
      fieldText(info.SerialNumber, sizeof info.SerialNumber),
      versionText(info.HWVersion),
      versionText(info.FirmwareVersion),
      QString::number(info.DevAuthAlgId),
      QString::number(info.TotalSpace),
      QString::number(info.FreeSpace),
      fieldText(info.Manufacturer, sizeof info.Manufacturer),
  };
}

BasicInfo::BasicInfo(QWidget* parent) : TokenPage(parent) {
  setObjectName("BasicInfo");
  resize(896, 482);
  setWindowTitle("BasicInfo");

  auto* labelTip = makeLabel(this, "labelTip", QStringLiteral("UKey基本信息查询结果"));
  labelTip->setMaximumWidth(160);
  labelResult_ = makeLabel(this, "labelResult", QString());
  auto* btnUpdate = makeButton(this, "btnUpdate", QStringLiteral("查询"));
  btnUpdate->setMinimumSize(100, 30);
  btnUpdate->setMaximumSize(150, 30);

  auto* groupBox = new QGroupBox(QStringLiteral("基本信息"), this);
  groupBox->setObjectName("groupBox");
  auto* grid = new QGridLayout(groupBox);
  for (int row = 0; row < rowCount; ++row) {
    auto* caption = makeLabel(groupBox, rowForms[row].captionName, QString::fromUtf8(rowForms[row].caption));
    caption->setFixedWidth(100);
    caption->setMinimumHeight(30);
    caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    values_[row] = makeLabel(groupBox, rowForms[row].valueName, QString());
    // Values can be selected with the mouse so they can be copied; captions cannot.
    values_[row]->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(caption, row, 0);
    grid->addWidget(values_[row], row, 1);
  }

  layOutPage(this, labelTip, labelResult_, btnUpdate, groupBox);

  connect(btnUpdate, &QPushButton::clicked, this, &BasicInfo::on_ukeyUpdate);
}

void BasicInfo::clearValues() {
  for (QLabel* value : values_) value->clear();
}

void BasicInfo::on_ukeyUpdate() {
  // Old values are cleared first, so a missing token or a failed query never leaves the last
  // token's data on screen.
  clearValues();
  if (!tokenPresent()) {
    forgetRequests();
    labelResult_->setText(QStringLiteral("没有检测到UKey!"));
    return;
  }
  labelResult_->setText(QStringLiteral("正在查询…"));
  // The first lambda runs against the UkeyFunctionOperation and packs the status code and record
  // into a DevInfoAnswer; the second receives that answer and hands it to show.
  request<DevInfoAnswer>(
      [](UkeyFunctionOperation& record) {
        DevInfoAnswer answer;
        answer.code = record.getDevInfo(answer.info);
        return answer;
      },
      [this](DevInfoAnswer answer) { show(answer); });
}

void BasicInfo::show(const DevInfoAnswer& answer) {
  clearValues();
  // On a failure the value labels stay empty and only the result label explains why.
  if (answer.code != SAR_OK) {
    labelResult_->setText(failureText(answer.code));
    return;
  }
  const auto texts = formatDevInfo(answer.info);
  for (int row = 0; row < rowCount; ++row) values_[row]->setText(texts[row]);
  // On success the result label is cleared, replacing the "querying" text.
  labelResult_->clear();
}
