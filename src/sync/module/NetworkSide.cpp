// libKestovarSync.so: the sync's network side for the window library.

#include "sync/NetworkSide.h"

#include "platform/SecretStore.h"
#include "sync/DavRemote.h"

namespace {

using namespace kestovar;

// Reads the password from where setup stored it: the file when the account says so, otherwise the
// keyring under the book address and user.
std::optional<std::string> Password(const std::string& programFolder, const sync::Account& account)
{
    if (account.passwordPlace == sync::PasswordPlace::File)
        return LookUpInFile(programFolder);
    return LookUpInKeyring({account.bookUrl, account.user});
}

const sync::NetworkSide kNetworkSide = {&Password, &sync::ConnectRemote};

}  // namespace

// C linkage and default visibility keep this name unmangled and exported, so dlsym can find it.
extern "C" __attribute__((visibility("default"))) const kestovar::sync::NetworkSide*
KestovarSyncNetworkSide()
{
    return &kNetworkSide;
}
