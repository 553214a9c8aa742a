#pragma once
// The window tests reach a window's controls the way a user names them: by
// the object name they carry in the window's layout.

#include <QObject>
#include <QString>

#include <stdexcept>
#include <string>

namespace apptest {

// The child of `parent` named `name` (at any depth) that is a T; a missing
// one ends the test with an error that names it.
template <class T> T* Child(const QObject& parent, const char* name)
{
    T* child = parent.findChild<T*>(QString::fromLatin1(name));
    if (!child)
        throw std::logic_error(std::string("no control ") + name + " in " +
                               parent.objectName().toStdString());
    return child;
}

}  // namespace apptest
