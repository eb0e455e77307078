/*
 * Builds the labelled widgets, the sunken divider and the head-and-body page arrangement the pages
 * share; each widget gets its parent and object name when it is created.
 */
#include "form_helpers.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cstring>

QLabel* makeLabel(QWidget* parent, const char* objectName, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(objectName);
  return label;
}

QFrame* makeSunkenLine(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setObjectName("line");
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

// fromUtf8 is given an explicit length, so a field filled to its full size with no terminator is
// read without running past it.
QString fieldText(const char* field, size_t size) { return QString::fromUtf8(field, int(strnlen(field, size))); }

QPushButton* makeButton(QWidget* parent, const char* objectName, const QString& text) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(objectName);
  return button;
}

// Without a result widget the tip takes the stretch and the body is centred; with one, the result
// line stretches and the body fills the page with no alignment.
void layOutPage(QWidget* page, QWidget* tip, QWidget* result, QWidget* button, QWidget* body) {
  auto* head = new QHBoxLayout;
  head->addWidget(tip, result ? 0 : 1);
  if (result) head->addWidget(result, 1);
  head->addWidget(button);
  auto* column = new QVBoxLayout(page);
  column->addLayout(head);
  column->addWidget(makeSunkenLine(page));
  column->addWidget(body, 1, result ? Qt::Alignment() : Qt::AlignCenter);
}
