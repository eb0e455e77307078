#pragma once
// The e-seal page: the seal picture kept in the token file "eseal".
#include <QLabel>
#include <QSize>

#include <memory>

#include "oes_provider.h"
#include "token_page.h"

class UkeySystem : public TokenPage {
  Q_OBJECT

public:
  // Room the picture may take on the page.
  static constexpr int labelWidth = 820;
  static constexpr int labelHeight = 350;

  UkeySystem(const std::string& providerPath, QWidget* parent = nullptr);

  QLabel* sealLabel() const { return labelInfo_; }
  bool providerAvailable() const { return provider_->available(); }

public slots:
  void on_esealQuery();

protected:
  void recordChanged() override { on_esealQuery(); }

private:
  struct FileAnswer {
    ULONG code = kNotAvailable;
    std::vector<uint8_t> content;
  };
  void show(const FileAnswer& answer);
  void showText(const QString& text);

  std::unique_ptr<OesProvider> provider_;
  QLabel* labelInfo_;
};

// The size a seal of the given millimetres is shown at: 120 dots per inch,
// sides kept within 1 to 1000 mm, scaled down to the page's room if needed.
QSize sealDisplaySize(int widthMm, int heightMm);
