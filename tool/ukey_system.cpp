/*
 * The e-seal page: a refresh, or a change of the watched record, posts a read of the token file
 * "eseal" to the token's worker, and the answer comes back on the window thread. There `show`
 * decodes the file's text, asks the provider for the seal picture and draws it at a size taken
 * from the seal's millimetres, fitted into the label. A failure at any step replaces the label's
 * contents with a message naming that step.
 */
#include "ukey_system.h"

#include <QPixmap>
#include <QPushButton>

#include <algorithm>

#include "form_helpers.h"
#include "seal_text.h"

namespace {

// The token file every query reads.
constexpr char sealFile[] = "eseal";
// Upper bound for each side; a provider value of 0 or below becomes 1 mm, above 1000 becomes 1000.
constexpr int maxSideMm = 1000;

// Eight lowercase hex digits, zero-padded: code 0x1B gives "0x0000001b".
QString hexCode(ULONG code) { return QStringLiteral("0x%1").arg(code, 8, 16, QLatin1Char('0')); }

// kNotAvailable is checked first because it means the library could not be called at all, not that
// the file is absent.
QString readFailureText(ULONG code) {
  if (code == kNotAvailable) return QStringLiteral("UKey中没有应用，无法读取印章数据");
  if (code == SAR_BUFFER_TOO_SMALL) return QStringLiteral("印章文件过大，无法读取");
  return QStringLiteral("未找到印章文件，错误码%1").arg(hexCode(code));
}

}  // namespace

// A size wider than 820 or taller than 350 is scaled down keeping its ratio; 1640 by 350 becomes
// 820 by 175. expandedTo keeps each side at least 1 pixel after that scaling.
QSize sealDisplaySize(int widthMm, int heightMm) {
  QSize size(sealPixels(std::clamp(widthMm, 1, maxSideMm)), sealPixels(std::clamp(heightMm, 1, maxSideMm)));
  if (size.width() > UkeySystem::labelWidth || size.height() > UkeySystem::labelHeight)
    size.scale(UkeySystem::labelWidth, UkeySystem::labelHeight, Qt::KeepAspectRatio);
  return size.expandedTo(QSize(1, 1));
}

UkeySystem::UkeySystem(const std::string& providerPath, QWidget* parent)
    : TokenPage(parent), provider_(std::make_unique<OesProvider>(providerPath)) {
  setObjectName("UkeySystem");
  resize(883, 476);
  setWindowTitle("UkeySystem");
  if (!provider_->available()) qDebug("e-seal provider unavailable: %s", provider_->error().c_str());

  auto* labelTip = makeLabel(this, "labelTip", QStringLiteral("印章信息查询结果"));
  auto* btnQuery = makeButton(this, "btnQuery", QStringLiteral("刷新"));
  btnQuery->setMinimumHeight(30);
  btnQuery->setMaximumWidth(100);
  labelInfo_ = makeLabel(this, "labelInfo", QString());
  labelInfo_->setFixedSize(labelWidth, labelHeight);
  labelInfo_->setFrameShape(QFrame::Box);
  labelInfo_->setTextFormat(Qt::AutoText);
  labelInfo_->setWordWrap(true);
  labelInfo_->setAlignment(Qt::AlignCenter);

  layOutPage(this, labelTip, nullptr, btnQuery, labelInfo_);

  connect(btnQuery, &QPushButton::clicked, this, &UkeySystem::on_esealQuery);
}

// Whatever was shown before goes, so an old seal never stands for a new token.
void UkeySystem::showText(const QString& text) {
  labelInfo_->clear();
  labelInfo_->setText(text);
}

void UkeySystem::on_esealQuery() {
  if (!tokenPresent()) {
    forgetRequests();
    return showText(QStringLiteral("未找到印章数据，请检查ukey是否连接电脑"));
  }
  showText(QStringLiteral("正在读取印章数据…"));
  // The first lambda runs on the token's worker and touches only the record; the second runs later
  // on the window thread with its result.
  request<FileAnswer>(
      [](UkeyFunctionOperation& record) {
        FileAnswer answer;
        answer.code = record.readFile(sealFile, answer.content);
        return answer;
      },
      [this](FileAnswer answer) { show(answer); });
}

void UkeySystem::show(const FileAnswer& answer) {
  // Checks run in order: read code, text decoding, provider result, image decoding; the first
  // failure ends the query with its message.
  if (answer.code != SAR_OK) return showText(readFailureText(answer.code));
  const auto seal = decodeSealText(answer.content.data(), answer.content.size());
  if (!seal || seal->empty()) return showText(QStringLiteral("印章数据格式错误，无法解码"));
  const OesProvider::Picture picture = provider_->sealImage(*seal);
  // The provider's result is shown in decimal, unlike the read codes.
  if (picture.result != OES_OK) return showText(QStringLiteral("未找到印章数据%1").arg(picture.result));
  QPixmap pixmap;
  if (!pixmap.loadFromData(picture.bytes.data(), uint(picture.bytes.size())))
    return showText(QStringLiteral("印章图片无法识别"));
  const QSize size = sealDisplaySize(picture.widthMm, picture.heightMm);
  labelInfo_->clear();
  // IgnoreAspectRatio makes the millimetre proportions, not the image's own pixel proportions,
  // decide the drawn shape.
  labelInfo_->setPixmap(pixmap.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}
