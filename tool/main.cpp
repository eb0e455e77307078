// Tessaloom: inspects USB tokens through the SKF libraries in its thirdlib
// folder.
#include <QApplication>
#include <QFont>

#include "library_discovery.h"
#include "tessaloom.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  // The style names the Windows font; this machine's Chinese font stands in.
  QFont::insertSubstitution(QStringLiteral("Microsoft YaHei"), QStringLiteral("WenQuanYi Micro Hei"));
  std::vector<std::string> arguments;
  for (const QString& argument : app.arguments()) arguments.push_back(argument.toStdString());
  const std::string thirdlib = thirdlibFolder(arguments, QCoreApplication::applicationDirPath().toStdString());
  Tessaloom window(thirdlib);
  window.show();
  return app.exec();
}
