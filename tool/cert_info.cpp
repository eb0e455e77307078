/*
 * Builds the certificates page, a five-column table with a row for each certificate that can be
 * read. on_update, run by the refresh button or a record change, first checks that a token with an
 * application is present. It then requests both the signing and the encryption export in a single
 * worker call. show parses each export that succeeded with summarizeCertificate and adds a row for
 * it, or explains in the result label why there is none. Each row's first cell keeps the
 * certificate's DER, which a double click parses again to open a CertViewer.
 */
#include "cert_info.h"

#include <QHeaderView>
#include <QPushButton>

#include "cert_viewer.h"
#include "form_helpers.h"

namespace {

// show adds at most two rows, so part of the four-row table is always blank.
constexpr int tableRows = 4;
// The item role under which a row's first cell holds the DER bytes it shows.
constexpr int derRole = Qt::UserRole;

const QStringList& headerLabels() {
  static const QStringList labels = {QStringLiteral("证书类型"), QStringLiteral("颁发给"), QStringLiteral("颁发者"),
                                     QStringLiteral("开始时间"), QStringLiteral("结束时间")};
  return labels;
}

QByteArray bytes(const std::vector<uint8_t>& data) {
  // Copies the exported bytes into a QByteArray for the OpenSSL-based parser.
  return QByteArray(reinterpret_cast<const char*>(data.data()), int(data.size()));
}

// Why the page shows no certificate at all.
QString missingText(ULONG signCode, ULONG encryptCode) {
  if (signCode == kNotAvailable || encryptCode == kNotAvailable) return QStringLiteral("UKey中没有可用的应用或容器");
  // The signing code is checked first. If the signing export succeeded and the encryption one
  // failed, the encryption code is reported. If both succeeded, the exports worked but neither
  // parsed.
  const ULONG code = signCode != SAR_OK ? signCode : encryptCode;
  if (code == SAR_OK) return QStringLiteral("UKey中的证书无法解析");
  return QStringLiteral("UKey中没有证书 (错误码0x%1)").arg(code, 8, 16, QLatin1Char('0'));
}

}  // namespace

CertInfo::CertInfo(QWidget* parent) : TokenPage(parent) {
  setObjectName("CertInfo");
  resize(908, 423);
  setWindowTitle("CertInfo");

  auto* labelTip = makeLabel(this, "labelTip", QStringLiteral("证书查询结果:"));
  labelTip->setMinimumSize(120, 30);
  labelResult_ = makeLabel(this, "labelResult", QString());
  auto* btnUpdate = makeButton(this, "btnUpdate", QStringLiteral("刷新"));
  btnUpdate->setFixedWidth(150);
  btnUpdate->setMinimumHeight(30);

  // The column count comes from the header list, five columns.
  tableWidget_ = new QTableWidget(tableRows, headerLabels().size(), this);
  tableWidget_->setObjectName("tableWidget");
  tableWidget_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tableWidget_->setSelectionMode(QAbstractItemView::SingleSelection);
  tableWidget_->setSelectionBehavior(QAbstractItemView::SelectRows);
  tableWidget_->setTextElideMode(Qt::ElideNone);
  tableWidget_->setGridStyle(Qt::DashLine);
  tableWidget_->setCornerButtonEnabled(true);
  tableWidget_->horizontalHeader()->setDefaultSectionSize(166);
  tableWidget_->horizontalHeader()->setCascadingSectionResizes(true);
  tableWidget_->horizontalHeader()->setSortIndicatorShown(true);
  tableWidget_->horizontalHeader()->setStretchLastSection(false);
  tableWidget_->verticalHeader()->setDefaultSectionSize(60);
  tableWidget_->verticalHeader()->setHighlightSections(false);
  tableWidget_->setWordWrap(true);
  tableWidget_->setHorizontalHeaderLabels(headerLabels());

  layOutPage(this, labelTip, labelResult_, btnUpdate, tableWidget_);

  connect(btnUpdate, &QPushButton::clicked, this, &CertInfo::on_update);
  connect(tableWidget_, &QTableWidget::cellDoubleClicked, this, &CertInfo::on_cellDoubleClicked);
}

void CertInfo::resetTable() {
  tableWidget_->clearContents();
  // Header labels are set again after the contents are cleared; filledRows_ restarts so the next
  // addRow writes row 0.
  tableWidget_->setHorizontalHeaderLabels(headerLabels());
  filledRows_ = 0;
}

void CertInfo::on_update() {
  resetTable();
  if (!tokenPresent()) {
    forgetRequests();
    labelResult_->setText(QStringLiteral("没有检测到Ukey!"));
    return;
  }
  // A token without an application is reported here, with no export request.
  if (record()->state() == TokenState::noApplication) {
    forgetRequests();
    labelResult_->setText(QStringLiteral("UKey中没有应用!"));
    return;
  }
  labelResult_->setText(QStringLiteral("正在查询…"));
  request<ExportAnswer>(
      [](UkeyFunctionOperation& record) {
        ExportAnswer answer;
        // true asks for the signing certificate and false for the encryption one; each code is
        // kept apart so show can judge them separately.
        answer.signCode = record.exportCert(true, answer.sign);
        answer.encryptCode = record.exportCert(false, answer.encrypt);
        return answer;
      },
      [this](ExportAnswer answer) { show(answer); });
}

void CertInfo::show(const ExportAnswer& answer) {
  resetTable();
  // A row is added only when the export succeeded and the bytes parse, signing certificate first.
  if (answer.signCode == SAR_OK)
    if (const auto summary = summarizeCertificate(bytes(answer.sign)))
      addRow(QStringLiteral("签名证书"), *summary);
  if (answer.encryptCode == SAR_OK)
    if (const auto summary = summarizeCertificate(bytes(answer.encrypt)))
      addRow(QStringLiteral("加密证书"), *summary);
  // Any filled row clears the result label; with none, missingText explains the failure from both
  // codes.
  labelResult_->setText(filledRows_ > 0 ? QString() : missingText(answer.signCode, answer.encryptCode));
}

// The row keeps the certificate it shows, so a double click opens exactly it.
void CertInfo::addRow(const QString& kind, const CertificateSummary& summary) {
  // Post-increment takes the next free row and counts it; with at most two calls per show this
  // stays within tableRows.
  const int row = filledRows_++;
  const QStringList texts = {kind, summary.subject, summary.issuer, summary.notBefore, summary.notAfter};
  for (int column = 0; column < texts.size(); ++column)
    tableWidget_->setItem(row, column, new QTableWidgetItem(texts[column]));
  // The DER stored is summary.der, re-encoded by the parser, not the exported bytes.
  tableWidget_->item(row, 0)->setData(derRole, summary.der);
}

void CertInfo::on_cellDoubleClicked(int row, int) {
  // Blank rows have no item in column 0, so double-clicking them does nothing.
  const QTableWidgetItem* item = tableWidget_->item(row, 0);
  if (!item) return;
  // The stored DER is parsed again rather than kept as a summary; if it cannot be parsed, no
  // dialog opens.
  const auto summary = summarizeCertificate(item->data(derRole).toByteArray());
  if (!summary) return;
  CertViewer viewer(*summary);
  // The viewer is modal and destroyed when exec returns.
  viewer.exec();
}
