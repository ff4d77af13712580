#pragma once
#include <QWidget>

#include <functional>

// The slider page: the parameter slider in its states, the parameter cells and the popover.
QWidget* sliderPage(const std::function<void()>& settle);
