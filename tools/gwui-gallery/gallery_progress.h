#pragma once
#include <QWidget>

#include <functional>

// The progress page: bars, phase labels, loading dots and progress windows in their states.
QWidget* progressPage(const std::function<void()>& settle);
