#pragma once
// The tool's certificate viewer: a general page and a details page.
#include <QDialog>
#include <QTabWidget>

#include "certificate_summary.h"

class CertViewer : public QDialog {
  Q_OBJECT

public:
  static constexpr int generalPage = 0;
  static constexpr int detailsPage = 1;

  explicit CertViewer(const CertificateSummary& summary, QWidget* parent = nullptr);
  QTabWidget* pages() const { return pages_; }
  const CertificateSummary& summary() const { return summary_; }

private:
  QWidget* makeGeneralPage();
  QWidget* makeDetailsPage();

  CertificateSummary summary_;
  QTabWidget* pages_;
};
