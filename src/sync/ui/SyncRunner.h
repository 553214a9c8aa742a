#pragma once
// The window's sync with the CardDAV server: the network in a thread of its
// own, so that it never holds the window up, and the book changed only on
// the window's thread, through the window's own open book, so that the
// user's edits and the sync's never race. An entry the user changes while
// the server is asked is left as the user made it, for the next sync.

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class QWidget;

namespace kestovar {

class Book;

class SyncRunner : public QObject {
    Q_OBJECT
public:
    // Runs a change of the book as the window runs its own: the list follows
    // it, and a failure leaves the window showing the book as reloaded.
    using ChangeBook = std::function<void(const std::function<void()>&)>;

    SyncRunner(Book& book, ChangeBook changeBook, QWidget* window);
    // Ends a sync under way, without waiting for the server: the server may
    // have been changed, the book not; the next sync finishes the work.
    ~SyncRunner() override;

    // Whether an account is set up (kestovar-sync setup).
    bool accountSetUp() const;
    bool running() const { return worker_.joinable(); }
    // Starts a sync unless one runs; force goes ahead with a mass deletion
    // that the user confirmed.
    void start(bool force = false);

    struct Job;

signals:
    void runningChanged(bool running);

private:
    void finish(const std::shared_ptr<Job>& job);

    Book& book_;
    ChangeBook changeBook_;
    QWidget* window_;
    std::thread worker_;
    std::atomic<bool> cancel_{false};
};

}  // namespace kestovar
