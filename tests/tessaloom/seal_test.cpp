// The seal text of the token file, the picture size, and the stand-in
// provider's reading of seals.
#include <QTest>

#include <cstring>

#include "oes.h"
#include "seal_builder.h"
#include "seal_text.h"
#include "ukey_system.h"

namespace {

// Wraps decodeSealText for QByteArray input: ok reports whether a result came back, and a failed
// decode yields an empty array, so failing rows expect both ok false and empty data.
QByteArray decoded(const QByteArray& text, bool& ok) {
  const auto out = decodeSealText(reinterpret_cast<const uint8_t*>(text.constData()), size_t(text.size()));
  ok = bool(out);
  return out ? QByteArray(reinterpret_cast<const char*>(out->data()), int(out->size())) : QByteArray();
}

// Cuts the text into lines of `columns` characters, each followed by `lineEnd`, the last possibly
// shorter; 400 characters at 64 columns give six full lines and one of 16.
QByteArray wrapped(const QByteArray& base64, int columns, const char* lineEnd) {
  QByteArray out;
  for (int at = 0; at < base64.size(); at += columns) out += base64.mid(at, columns) + lineEnd;
  return out;
}

}  // namespace

class SealTest : public QObject {
  Q_OBJECT

private slots:
  void base64_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("data");
    QByteArray data;
    // Since 7 and 256 share no factor, the first 256 values of i * 7 pass through every byte value
    // once; 300 bytes, a multiple of 3, encode to 400 characters with no padding.
    for (int i = 0; i < 300; ++i) data.append(char(i * 7));
    const QByteArray base64 = data.toBase64();
    QTest::newRow("one line") << base64 << true << data;
    QTest::newRow("64 columns") << wrapped(base64, 64, "\n") << true << data;
    QTest::newRow("76 columns, CRLF") << wrapped(base64, 76, "\r\n") << true << data;
    // The armour lines must be skipped, leaving only the wrapped body to decode.
    QTest::newRow("armour") << "-----BEGIN SEAL-----\n" + wrapped(base64, 64, "\n") + "-----END SEAL-----\n" << true
                            << data;
    // Spaces and tabs between characters are ignored, so "TW Fu" decodes like "TWFu".
    QTest::newRow("blanks inside") << QByteArray("TW Fu\tTWFu") << true << QByteArray("ManMan");
    QTest::newRow("one pad") << QByteArray("TWE=") << true << QByteArray("Ma");
    QTest::newRow("two pads") << QByteArray("TQ==") << true << QByteArray("M");
    // Dashes and line breaks alone decode to nothing, and that counts as success, not failure.
    QTest::newRow("empty") << QByteArray("\n-----\n") << true << QByteArray();
    // Decoding ends at the first NUL, so the group after it is never read.
    QTest::newRow("stops at NUL") << QByteArray("TWFu\0TWFu", 9) << true << QByteArray("Man");
    // Five characters leave one over, which cannot make a byte, so the text is refused.
    QTest::newRow("4n+1 characters") << QByteArray("TWFuT") << false << QByteArray();
    QTest::newRow("pad in the middle") << QByteArray("TQ==TWFu") << false << QByteArray();
    QTest::newRow("pad then letter") << QByteArray("TQ=u") << false << QByteArray();
    // "TR==" differs from "TQ==" only in bits the padding drops; having them set is refused rather
    // than ignored.
    QTest::newRow("non-zero pad bits") << QByteArray("TR==") << false << QByteArray();
    QTest::newRow("three pads") << QByteArray("T===") << false << QByteArray();
  }
  // Each row checks both the flag and the bytes, so wrong output on success or leftover data on
  // failure is caught.
  void base64() {
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(QByteArray, data);
    bool decodedOk = false;
    const QByteArray out = decoded(text, decodedOk);
    QCOMPARE(decodedOk, ok);
    QCOMPARE(out, data);
  }

  void millimetresToPixels_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QSize>("shown");
    QTest::newRow("40 mm") << 40 << 40 << QSize(188, 188);
    // Width and height are converted separately, 50 mm to 236 and 30 mm to 141, so an oval keeps
    // its shape.
    QTest::newRow("oval 50 x 30") << 50 << 30 << QSize(236, 141);
    QTest::newRow("1 mm") << 1 << 1 << QSize(4, 4);
    // Zero and negative sides are treated as 1 mm, so each becomes 4 pixels.
    QTest::newRow("zero and negative clamp to 1 mm") << 0 << -5 << QSize(4, 4);
    // One side over the limit scales both: 200 mm is held to 350 pixels and the width follows at
    // half, 175, keeping 1:2.
    QTest::newRow("too tall for the page") << 100 << 200 << QSize(175, 350);
    QTest::newRow("absurd sizes") << 100000 << 100000 << QSize(350, 350);
  }
  void millimetresToPixels() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QSize, shown);
    QCOMPARE(sealDisplaySize(width, height), shown);
    // The single-side conversion agrees with the square 40 mm row.
    QCOMPARE(sealPixels(40), 188);
  }

  void provider_data() {
    QTest::addColumn<QByteArray>("seal");
    QTest::addColumn<int>("room");
    QTest::addColumn<int>("result");
    // The default SealSpec is the well-formed seal that the later rows each change in one field.
    const oes::SealSpec plain;
    const oes::Bytes good = oes::makeSeal(plain);
    const QByteArray seal(reinterpret_cast<const char*>(good.data()), int(good.size()));
    QTest::newRow("seal") << seal << 81920 << OES_OK;
    // 81920 bytes hold the picture; 100 do not.
    QTest::newRow("picture does not fit") << seal << 100 << OES_ERR_BUFFER_TOO_SMALL;
    // Dropping the last byte and appending one both fail, so the seal must fill the given length
    // exactly.
    QTest::newRow("truncated") << seal.left(seal.size() - 1) << 81920 << OES_ERR_NOT_A_SEAL;
    QTest::newRow("trailing bytes") << seal + '\0' << 81920 << OES_ERR_NOT_A_SEAL;
    QTest::newRow("not DER") << QByteArray("hello, world") << 81920 << OES_ERR_NOT_A_SEAL;
    // An empty SEQUENCE is valid DER yet holds no seal fields.
    QTest::newRow("empty sequence") << QByteArray("\x30\x00", 2) << 81920 << OES_ERR_NOT_A_SEAL;
    // The header claims far more content than the six bytes given and must be refused, not read
    // past.
    QTest::newRow("lying length") << QByteArray("\x30\x84\x7f\xff\xff\xff", 6) << 81920 << OES_ERR_NOT_A_SEAL;
    oes::SealSpec spec;
    spec.headerId = "XX";
    oes::Bytes other = oes::makeSeal(spec);
    QTest::newRow("wrong header") << QByteArray(reinterpret_cast<const char*>(other.data()), int(other.size()))
                                  << 81920 << OES_ERR_NOT_A_SEAL;
    spec = plain;
    // A picture type the provider cannot show gets its own error, distinct from a malformed seal.
    spec.pictureType = "ofd";
    other = oes::makeSeal(spec);
    QTest::newRow("picture type not shown")
        << QByteArray(reinterpret_cast<const char*>(other.data()), int(other.size())) << 81920
        << OES_ERR_PICTURE_TYPE;
    spec = plain;
    spec.widthMm = 0;
    other = oes::makeSeal(spec);
    QTest::newRow("zero size") << QByteArray(reinterpret_cast<const char*>(other.data()), int(other.size())) << 81920
                               << OES_ERR_NOT_A_SEAL;
  }
  void provider() {
    QFETCH(QByteArray, seal);
    QFETCH(int, room);
    QFETCH(int, result);
    // The buffer is prefilled with 0xAA so a failed call can be checked for having written
    // nothing.
    std::vector<unsigned char> image(size_t(room), 0xAA);
    // length goes in as the room available and comes back as the picture's size.
    int length = room, width = 0, height = 0;
    QCOMPARE(OES_GetSealImage(reinterpret_cast<const unsigned char*>(seal.constData()), seal.size(), 1, image.data(),
                              &length, &width, &height),
             result);
    if (result == OES_OK) {
      QCOMPARE(width, 40);
      QCOMPARE(height, 40);
      // A returned picture begins with the PNG signature.
      QVERIFY(QByteArray(reinterpret_cast<const char*>(image.data()), 8) == QByteArray("\x89PNG\r\n\x1a\n"));
    }
    if (result == OES_ERR_BUFFER_TOO_SMALL) {
      // A too-small buffer gets the needed size back and every byte left as it was.
      QVERIFY(length > room);
      QVERIFY(std::all_of(image.begin(), image.end(), [](unsigned char c) { return c == 0xAA; }));
      // Asked with a null buffer: the length alone.
      int needed = 0;
      QCOMPARE(OES_GetSealImage(reinterpret_cast<const unsigned char*>(seal.constData()), seal.size(), 1, nullptr,
                                &needed, &width, &height),
               OES_OK);
      QCOMPARE(needed, length);
    }
  }

  void providerRefusesBadArguments() {
    int length = 10, width = 0, height = 0;
    unsigned char image[10];
    const unsigned char seal[] = {0x30, 0x00};
    // Each call has exactly one bad argument: null seal, negative length, null length pointer, and
    // 0 as the third argument.
    QCOMPARE(OES_GetSealImage(nullptr, 2, 1, image, &length, &width, &height), OES_ERR_PARAMETER);
    QCOMPARE(OES_GetSealImage(seal, -1, 1, image, &length, &width, &height), OES_ERR_PARAMETER);
    QCOMPARE(OES_GetSealImage(seal, 2, 1, image, nullptr, &width, &height), OES_ERR_PARAMETER);
    QCOMPARE(OES_GetSealImage(seal, 2, 0, image, &length, &width, &height), OES_ERR_PARAMETER);
    int listLength = 0;
    // A null list buffer asks only for the size, reported as 1.
    QCOMPARE(OES_GetSealList(nullptr, &listLength), OES_OK);
    QCOMPARE(listLength, 1);
    // The empty SEQUENCE names no seal the provider holds.
    QCOMPARE(OES_GetSeal(seal, 2, image, &length), OES_ERR_NOT_FOUND);
  }
};

QTEST_MAIN(SealTest)
#include "seal_test.moc"
