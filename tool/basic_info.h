#pragma once
// The device information page: the DEVINFO record of the current token.
#include <QLabel>
#include <QPushButton>

#include <array>

#include "token_page.h"

class BasicInfo : public TokenPage {
  Q_OBJECT

public:
  explicit BasicInfo(QWidget* parent = nullptr);

  // The value labels, in the order of the form's rows.
  enum Row { serialNumber, hwVersion, firmwareVersion, devAuthAlgId, totalSpace, availableSpace, vendorName, rowCount };
  QString value(Row row) const { return values_[row]->text(); }
  QString result() const { return labelResult_->text(); }

public slots:
  void on_ukeyUpdate();

protected:
  void recordChanged() override { on_ukeyUpdate(); }

private:
  struct DevInfoAnswer {
    ULONG code = kNotAvailable;
    DEVINFO info{};
  };
  void clearValues();
  void show(const DevInfoAnswer& answer);

  QLabel* labelResult_;
  std::array<QLabel*, rowCount> values_{};
};

// The texts of the value labels for one DEVINFO record, in row order.
std::array<QString, BasicInfo::rowCount> formatDevInfo(const DEVINFO& info);
