#pragma once
// Small builders for the pages' forms.
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QString>

QLabel* makeLabel(QWidget* parent, const char* objectName, const QString& text);
QFrame* makeSunkenLine(QWidget* parent);
QPushButton* makeButton(QWidget* parent, const char* objectName, const QString& text);
// The pages' layout: a head row (tip, result line if any, button), a sunken
// line, then the body.
void layOutPage(QWidget* page, QWidget* tip, QWidget* result, QWidget* button, QWidget* body);
// A token text field read no further than its size, NUL or not.
QString fieldText(const char* field, size_t size);
