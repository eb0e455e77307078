// Which files of the SKF folder the tool loads, and in which order.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

#include "library_discovery.h"

// Each data row builds a scratch folder from its entries, runs discoverSkfLibraries on it and
// compares the base names returned, in order.
class DiscoveryTest : public QObject {
  Q_OBJECT

private slots:
  void libraries_data() {
    QTest::addColumn<QStringList>("files");     // "name", "name->target" (link), "name/" (folder)
    QTest::addColumn<QStringList>("expected");  // file names, in order
    QTest::newRow("match") << QStringList{"libVeltrakeySKF.so"} << QStringList{"libVeltrakeySKF.so"};
    QTest::newRow("no match") << QStringList{"libskf.so", "VeltrakeySKF.dll", "readme.txt"} << QStringList{};
    // Taken together, these rows expect a name with text after the library suffix to match, while
    // a lowercase skf name or a .dll name does not.
    QTest::newRow("backup copy matches") << QStringList{"libVeltrakeySKF.so.bak"}
                                         << QStringList{"libVeltrakeySKF.so.bak"};
    QTest::newRow("folder is skipped") << QStringList{"libDirSKF.so/"} << QStringList{};
    QTest::newRow("sorted by name") << QStringList{"libZetaSKF.so", "libAlphaSKF.so", "libMidSKF.so"}
                                    << QStringList{"libAlphaSKF.so", "libMidSKF.so", "libZetaSKF.so"};
    // Three names lead to one file, and only the plain unversioned link name is expected, so a
    // chain of links to the same target counts once.
    QTest::newRow("versioned links are one library")
        << QStringList{"libVeltrakeySKF.so.1.0", "libVeltrakeySKF.so.1->libVeltrakeySKF.so.1.0",
                       "libVeltrakeySKF.so->libVeltrakeySKF.so.1"}
        << QStringList{"libVeltrakeySKF.so"};
    // A link whose target does not exist is left out rather than reported.
    QTest::newRow("dangling link") << QStringList{"libGoneSKF.so->nowhere"} << QStringList{};
    QStringList many, sorted;
    // Numbers are zero-padded to three digits (i = 7 gives lib007SKF.so), so name order equals
    // numeric order; the reversed input shows that the result is sorted, not kept in creation
    // order.
    for (int i = 0; i < 40; ++i) many << QStringLiteral("lib%1SKF.so").arg(i, 3, 10, QLatin1Char('0'));
    sorted = many;
    std::reverse(many.begin(), many.end());
    QTest::newRow("many files, none dropped") << many << sorted;
    // 180 characters plus "SKF.so" gives a 186-character name.
    const QString longName = QString(180, 'x') + "SKF.so";
    QTest::newRow("long name") << QStringList{longName} << QStringList{longName};
  }
  void libraries() {
    QFETCH(QStringList, files);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    for (const QString& entry : files) {
      // The text before "->" is the entry's own name. For a link, the text after it is a relative
      // target, resolved inside the same folder.
      const QString path = dir.filePath(entry.section("->", 0, 0));
      if (entry.endsWith('/')) {
        QDir().mkpath(path);
      } else if (entry.contains("->")) {
        QFile::link(entry.section("->", 1), path);
      } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
      }
    }
    QStringList found;
    // Only the last path component is compared, so the returned paths may point anywhere inside
    // the temporary folder.
    for (const std::string& path : discoverSkfLibraries(dir.path().toStdString()))
      found << QString::fromStdString(path).section('/', -1);
    QCOMPARE(found, expected);
  }

  // A folder that does not exist yields an empty list, not an error.
  void missingFolder() { QVERIFY(discoverSkfLibraries("/nonexistent/thirdlib/SKF").empty()); }

  // Never the current directory, unless named.
  void thirdlibFolderChoice() {
    // The variable is cleared first so the caller's environment cannot change the default case.
    unsetenv("TESSALOOM_THIRDLIB");
    // With neither a flag nor the variable, the folder is thirdlib under the second argument. A
    // --thirdlib argument names the folder directly.
    QCOMPARE(thirdlibFolder({"tessaloom"}, "/opt/tool"), std::string("/opt/tool/thirdlib"));
    QCOMPARE(thirdlibFolder({"tessaloom", "--thirdlib", "/srv/libs"}, "/opt/tool"), std::string("/srv/libs"));
    // With only the variable set, its value replaces the default.
    setenv("TESSALOOM_THIRDLIB", "/env/libs", 1);
    QCOMPARE(thirdlibFolder({"tessaloom"}, "/opt/tool"), std::string("/env/libs"));
    unsetenv("TESSALOOM_THIRDLIB");
  }
};

QTEST_MAIN(DiscoveryTest)
#include "discovery_test.moc"
