/*
 * Declares the certificates page and the answer its worker returns, both status codes and both
 * exported byte buffers.
 */
#pragma once
// The certificates page: the signing and the encryption certificate of the
// token's first container.
#include <QLabel>
#include <QTableWidget>

#include <vector>

#include "certificate_summary.h"
#include "token_page.h"

class CertInfo : public TokenPage {
  Q_OBJECT

public:
  explicit CertInfo(QWidget* parent = nullptr);

  QTableWidget* table() const { return tableWidget_; }
  QString result() const { return labelResult_->text(); }

public slots:
  void on_update();
  void on_cellDoubleClicked(int row, int column);

protected:
  void recordChanged() override { on_update(); }

private:
  // Both codes start as kNotAvailable, so missingText reports not available for any code the
  // worker never set.
  struct ExportAnswer {
    ULONG signCode = kNotAvailable;
    ULONG encryptCode = kNotAvailable;
    std::vector<uint8_t> sign;
    std::vector<uint8_t> encrypt;
  };
  void resetTable();
  void show(const ExportAnswer& answer);
  void addRow(const QString& kind, const CertificateSummary& summary);

  QLabel* labelResult_;
  QTableWidget* tableWidget_;
  // The next free table row, which is also the count of certificates shown; show reads it to pick
  // the result text.
  int filledRows_ = 0;
};
