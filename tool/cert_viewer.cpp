/*
 * Shows one CertificateSummary in a modal dialog with two tabs, a labelled general form and a
 * field table with a value pane. The summary is copied into summary_ before either page is built,
 * and both pages read from that copy. The dialog opens on the details tab, and its OK button
 * accepts it.
 */
#include "cert_viewer.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

CertViewer::CertViewer(const CertificateSummary& summary, QWidget* parent)
    : QDialog(parent), summary_(summary), pages_(new QTabWidget(this)) {
  setObjectName("CertViewer");
  setWindowTitle("pelmar");
  resize(560, 620);
  pages_->setObjectName("viewerPages");
  pages_->addTab(makeGeneralPage(), QStringLiteral("常规"));
  pages_->addTab(makeDetailsPage(), QStringLiteral("详细信息"));
  // detailsPage must match the tab's position; it is 1 because the details tab is added second.
  pages_->setCurrentIndex(detailsPage);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pages_);
  layout->addWidget(buttons);
}

QWidget* CertViewer::makeGeneralPage() {
  auto* page = new QWidget;
  auto* form = new QFormLayout(page);
  auto* title = new QLabel(QStringLiteral("证书信息"), page);
  form->addRow(title);
  // The general page shows only subject, issuer and the two validity times; the other fields
  // appear only on the details page.
  const QList<QPair<QString, QString>> rows = {
      {QStringLiteral("颁发给："), summary_.subject},
      {QStringLiteral("颁发者："), summary_.issuer},
      {QStringLiteral("有效期从："), summary_.notBefore},
      {QStringLiteral("到："), summary_.notAfter},
  };
  for (const auto& row : rows) {
    auto* value = new QLabel(row.second, page);
    value->setWordWrap(true);
    // Long names wrap and can be selected for copying.
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(row.first, value);
  }
  return page;
}

// A field table; the selected field's full value shows below it.
QWidget* CertViewer::makeDetailsPage() {
  const auto details = certificateDetails(summary_);
  // The table is sized from the rows certificateDetails returns, one for each field.
  auto* table = new QTableWidget(details.size(), 2);
  table->setObjectName("detailsTable");
  table->setHorizontalHeaderLabels({QStringLiteral("字段"), QStringLiteral("值")});
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->verticalHeader()->hide();
  table->horizontalHeader()->setStretchLastSection(true);
  for (int row = 0; row < details.size(); ++row) {
    table->setItem(row, 0, new QTableWidgetItem(details[row].first));
    table->setItem(row, 1, new QTableWidgetItem(details[row].second));
  }
  auto* value = new QPlainTextEdit;
  value->setObjectName("detailsValue");
  value->setReadOnly(true);
  // currentCellChanged passes the new row first; a row of -1 means there is no current cell, and
  // the pane is then cleared.
  connect(table, &QTableWidget::currentCellChanged, value, [table, value](int row) {
    const QTableWidgetItem* item = row >= 0 ? table->item(row, 1) : nullptr;
    value->setPlainText(item ? item->text() : QString());
  });
  // This is set after the connect so the signal fires and the pane shows the first field's value
  // when the dialog opens.
  table->setCurrentCell(0, 0);

  auto* splitter = new QSplitter(Qt::Vertical);
  splitter->addWidget(table);
  splitter->addWidget(value);
  // The table gets three parts of the height and the value pane one.
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 1);
  return splitter;
}
