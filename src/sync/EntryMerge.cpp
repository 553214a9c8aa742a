#include "sync/EntryMerge.h"

#include "base/Cp1251.h"
#include "sync/CardPatch.h"
#include "vcard/FitText.h"

namespace kestovar::sync {

Entry FitEntry(const Entry& card, const BookHeader& header)
{
    Entry out;
    std::string bytes;
    for (int i = 0; i < kFieldCount; ++i) {
        const auto f = static_cast<Field>(i);
        // A card's control characters come from a field's exact text, or
        // from a program that wrote them: the book holds them as they are.
        vcard::Fit(card.text(f), header.width(f), true, bytes);
        out.text(f) = Cp1251ToUtf8(bytes);
    }
    out.Birthday = card.Birthday;
    out.BirthdayKnown = card.BirthdayKnown;
    return out;
}

bool SameBirthday(const Entry& a, const Entry& b)
{
    return a.BirthdayKnown == b.BirthdayKnown && (!a.BirthdayKnown || a.Birthday == b.Birthday);
}

MergeResult MergeEntry(const Entry& baseLocal, const Entry& baseRemote, const Entry& local,
                       const Entry& remote, const BookHeader& header)
{
    MergeResult out;
    out.local = local;
    out.cardValues = remote;
    const Entry fitted = FitEntry(remote, header);

    // What one field's comparison found: the book takes the card's value, the
    // card takes the book's, and whether that is a conflict.
    struct Outcome {
        bool toBook = false;
        bool toCard = false;
        bool conflict = false;
    };
    auto merge = [](bool localChanged, bool remoteChanged, bool agreed) {
        Outcome o;
        if (remoteChanged && !localChanged)
            o.toBook = true;
        else if (localChanged && !remoteChanged)
            o.toCard = true;
        else if (localChanged && remoteChanged && !agreed)
            o.toCard = o.conflict = true;
        return o;
    };

    for (int i = 0; i < kFieldCount; ++i) {
        const auto f = static_cast<Field>(i);
        const Outcome o = merge(local.text(f) != baseLocal.text(f),
                                remote.text(f) != baseRemote.text(f),
                                fitted.text(f) == local.text(f));
        // A change of the card that the book cannot tell apart needs no write.
        if (o.toBook && fitted.text(f) != local.text(f)) {
            out.local.text(f) = fitted.text(f);
            out.localChanged = true;
        }
        if (o.toCard) {
            out.cardFields |= FieldBit(f);
            out.cardValues.text(f) = local.text(f);
        }
        if (o.conflict)
            out.conflictFields |= FieldBit(f);
    }

    const Outcome o = merge(!SameBirthday(local, baseLocal),
                            !SameBirthday(remote, baseRemote),
                            SameBirthday(remote, local));
    if (o.toBook && !SameBirthday(remote, local)) {
        out.local.Birthday = remote.Birthday;
        out.local.BirthdayKnown = remote.BirthdayKnown;
        out.localChanged = true;
    }
    if (o.toCard) {
        out.cardFields |= kBirthdayBit;
        out.cardValues.Birthday = local.Birthday;
        out.cardValues.BirthdayKnown = local.BirthdayKnown;
    }
    if (o.conflict)
        out.conflictFields |= kBirthdayBit;
    return out;
}

}  // namespace kestovar::sync
