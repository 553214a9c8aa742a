#pragma once
// Sets one option of the main window, as the options dialog does, keeping
// the others.

#include "app/ui/MainWindow.h"

namespace apptest {

template <class T, class V>
void SetOption(MainWindow& window, T kestovar::Options::*option, V value)
{
    kestovar::Options options = window.options();
    options.*option = T(value);
    window.setOptions(options);
}

}  // namespace apptest
