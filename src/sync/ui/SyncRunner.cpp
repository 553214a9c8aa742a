/*
 * Runs one sync from the window. start reads the account and the book's side on the window thread
 * and stores them in a Job. talkToServer then runs on worker_, which posts finish back to the
 * window thread with a queued call. finish joins the worker and applies the prepared sync to the
 * book through changeBook_, so the book is changed only on the window thread. A joinable worker_
 * means a sync is under way, and cancel_ reaches the remote through the Job's pointer. The network
 * code comes from a library loaded at run time through LoadNetworkSide.
 */
#include "sync/ui/SyncRunner.h"

#include "base/Dates.h"
#include "store/Book.h"
#include "sync/Account.h"
#include "sync/NetworkSide.h"
#include "sync/SyncEngine.h"
#include "widgets/Dialogs.h"

#include <QWidget>

#include <dlfcn.h>

namespace kestovar {

namespace {

// libKestovarSync.so from the window library's own folder, loaded once.
const sync::NetworkSide& LoadNetworkSide()
{
    // Cached after the first success. A failed load leaves it null, so a later start tries again;
    // it is called only from start, on the window thread.
    static const sync::NetworkSide* side = nullptr;
    if (side != nullptr)
        return *side;
    Dl_info self{};
    // dladdr on a function of this library gives this library's own file, so the module is looked
    // up beside it rather than beside the executable.
    if (::dladdr(reinterpret_cast<const void*>(&LoadNetworkSide), &self) == 0 ||
        self.dli_fname == nullptr)
        throw KestovarError("Не удалось найти папку программы для модуля синхронизации.");
    std::string path = self.dli_fname;
    // When the path has no slash, rfind's npos + 1 wraps to 0 and only the library's name is used.
    path = path.substr(0, path.rfind('/') + 1) + sync::kNetworkSideLibrary;
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    const auto give = library == nullptr ? nullptr
                                         : reinterpret_cast<sync::NetworkSideFunction>(
                                               ::dlsym(library, sync::kNetworkSideSymbol));
    // dlerror describes whichever of dlopen or dlsym failed; when it has nothing to say, the
    // message names the missing symbol.
    if (give == nullptr) {
        const char* why = ::dlerror();
        throw KestovarError(
            "Не удалось загрузить модуль синхронизации " + path + ": " +
            (why != nullptr ? why : "нет функции " + std::string(sync::kNetworkSideSymbol)));
    }
    side = give();
    return *side;
}

}  // namespace

// Shared by the window thread and the worker through a shared_ptr. The worker fills remote, sync
// and error, and finish reads them only after joining.
struct SyncRunner::Job {
    std::string folder;
    sync::Account account;
    sync::BookSide side;
    bool force = false;
    Date today;
    std::unique_ptr<sync::Remote> remote;
    std::unique_ptr<sync::Sync> sync;
    std::exception_ptr error;
    const std::atomic<bool>* cancel = nullptr;
    const sync::NetworkSide* network = nullptr;

    // The part without the book: the password, the server's changes, the
    // server changed.
    void talkToServer()
    {
        try {
            // Every failure is caught and stored as an exception_ptr, because it cannot cross the
            // thread otherwise; finish rethrows it on the window thread.
            const std::optional<std::string> password = network->password(folder, account);
            if (!password)
                throw KestovarError("Пароль учётной записи синхронизации не найден. Настройте "
                                    "синхронизацию снова: kestovar-sync setup.");
            remote = network->connect(account.bookUrl, account.user, *password, cancel);
            sync = std::make_unique<sync::Sync>(
                folder, account.bookUrl, *remote, sync::SyncOptions{force, today});
            // The server is changed here, on the worker; the book waits for applyToBook in finish.
            sync->prepare(side);
            sync->push();
        } catch (...) {
            error = std::current_exception();
        }
    }
};

SyncRunner::SyncRunner(Book& book, ChangeBook changeBook, QWidget* window)
    : QObject(window),
      book_(book),
      changeBook_(std::move(changeBook)),
      window_(window)
{
}

SyncRunner::~SyncRunner()
{
    // cancel_ is set before the join so that the remote can stop early instead of running to
    // completion.
    cancel_ = true;
    if (worker_.joinable())
        worker_.join();
}

bool SyncRunner::accountSetUp() const
{
    try {
        return sync::LoadAccount(book_.folder()).has_value();
    } catch (const std::exception&) {
        return true;  // set up, if damaged: a sync says what is wrong
    }
}

void SyncRunner::start(bool force)
{
    if (worker_.joinable())
        return;
    auto job = std::make_shared<Job>();
    job->folder = book_.folder();
    const auto account = sync::LoadAccount(job->folder);
    // Without an account nothing starts and runningChanged is not emitted.
    if (!account)
        return;
    job->account = *account;
    job->side = sync::ReadBookSide(book_);
    job->force = force;
    job->today = LocalToday();
    job->cancel = &cancel_;
    job->network = &LoadNetworkSide();
    emit runningChanged(true);
    worker_ = std::thread([this, job] {
        job->talkToServer();
        QMetaObject::invokeMethod(
            this, [this, job] { finish(job); }, Qt::QueuedConnection);
    });
}

void SyncRunner::finish(const std::shared_ptr<Job>& job)
{
    // The worker has already posted this call and is ending, so the join returns promptly and
    // leaves worker_ free for the start(true) below.
    worker_.join();
    emit runningChanged(false);
    RunCommand(window_, [&] {
        if (job->error) {
            try {
                std::rethrow_exception(job->error);
            } catch (const sync::MassDeletionError& e) {
                const QString question =
                    QString::fromUtf8(e.what()) +
                    QStringLiteral("\n\nУдалить эти записи на обеих сторонах?");
                if (MessageDlg(
                        window_, question, BoxKind::Question, BoxButton::Yes | BoxButton::No) ==
                    BoxButton::Yes)
                    start(true);
                return;
            }
        }
        sync::Summary summary;
        changeBook_([&] { summary = job->sync->applyToBook(book_); });
        // The summary is shown only when there is something to report.
        if (summary.conflicts != 0 || !summary.reports.empty())
            ShowErrorText(window_, QString::fromStdString(sync::SummaryText(summary, false)));
    });
}

}  // namespace kestovar
