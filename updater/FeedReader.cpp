#include "FeedReader.h"
#include "Application.h"
#include "Localization.h"
#include "Platform.h"
#include "Ref.h"
#include "StoredState.h"
#include "UpdaterEngine.h"
#include "Strings.h"
#include "UpdateWindow.h"
#include "VersionCompare.h"
#include "Xml.h"

namespace UpdaterEngine {

QString kYouhavethecurrentversion()
{
    return _GetLocalizedString(QStringLiteral("UpdaterEngine.kYouhavethecurrentversion"), QStringLiteral("You have the current version."));
}
QString kFailedToFindUpdate()
{
    return _GetLocalizedString(QStringLiteral("UpdaterEngine.kFailedToFindUpdate"), QStringLiteral("Failed to find an update."));
}
QString kLanguage() { return _GetLocalizedString(QStringLiteral("UpdaterEngine.kLanguage"), QStringLiteral("?")); }

namespace {

// The walk's yield point. Handing over to the framework at every turn would cost a millisecond per child, so
// a 10,000-item feed would hold the user for many seconds; instead every 1024th turn looks at the tick
// counter and hands over once a tenth of a second has passed, so the windows still paint during a long walk.
void PassYieldPoint()
{
    EngineState& state = Module();
    if (++state.yieldTurns % 1024 != 0)
        return;
    const quint32 now = quint32(Ticks());
    if (now - state.lastYield >= 6) {
        state.lastYield = now;
        BackgroundTask();
    }
}

// The one loop of the walk: each direct child named `name`, in document order, until `next` offers.
bool WalkChildren(const XmlNode* node, const QString& name, bool (*next)(const XmlNode*))
{
    const XmlNode& parent = NotNil(node);
    const int count = parent.ChildCount();
    for (int i = 0; i < count; ++i) {
        const XmlNode* child = parent.Child(i);
        if (child && child->HasLocalName(name) && next(child))
            return true;
        PassYieldPoint();
    }
    return false;
}

void ReportOutcome()
{
    const EngineState& state = Module();
    if (state.Manually && !state.FoundUpdate)
        MsgBox(state.FoundCurrentVersion ? kYouhavethecurrentversion() : kFailedToFindUpdate());
}

} // namespace

void GotXML(const QByteArray& body)
{
    try {
        try {
            const XmlDocument xml(body);
            Module().FoundUpdate = false;
            Module().FoundCurrentVersion = false;
            // Every item with a language-tagged notes link asks for the language code: one look at the catalogs
            // serves the whole walk.
            const Localization::SteadyTexts sameTexts;
            if (WalkXML(&xml))
                return;
        } catch (const RuntimeException&) {
            // A reply that is not a feed, or a walk that fails, ends this check; the flags tell what was found.
        }
    } catch (...) {
        ReportOutcome();
        throw;
    }
    ReportOutcome();
}

bool WalkXML(const XmlNode* node) { return WalkChildren(node, QStringLiteral("rss"), WalkRSS); }
bool WalkRSS(const XmlNode* node) { return WalkChildren(node, QStringLiteral("channel"), WalkChannel); }
bool WalkChannel(const XmlNode* node) { return WalkChildren(node, QStringLiteral("item"), walkItem); }

const XmlNode* FindChild(const XmlNode* node, const QString& name)
{
    const XmlNode& parent = NotNil(node);
    const int count = parent.ChildCount();
    for (int i = 0; i < count; ++i) {
        const XmlNode* child = parent.Child(i);
        if (child && child->HasLocalName(name))
            return child;
        PassYieldPoint();
    }
    return nullptr;
}

QString GetTextChild(const XmlNode* node)
{
    const XmlNode& parent = NotNil(node);
    const int count = parent.ChildCount();
    for (int i = 0; i < count; ++i) {
        if (const auto* text = dynamic_cast<const XmlTextNode*>(parent.Child(i)))
            return text->Value();
        PassYieldPoint();
    }
    return {};
}

bool walkItem(const XmlNode* item)
{
    try {
        // Five values below are read and never used: the date and title texts so that an item missing either raises
        // NilObjectException and is skipped; the description, signature and type only because the item is read whole.
        const XmlNode* enclosure = FindChild(item, QStringLiteral("enclosure"));
        FindChild(item, QStringLiteral("description"));
        const XmlNode* pubDate = FindChild(item, QStringLiteral("pubDate"));
        const XmlNode* title = FindChild(item, QStringLiteral("title"));
        GetTextChild(pubDate);
        GetTextChild(title);
        // Feed writers indent what they write; an address is the text without the white space around it.
        const QString notesURL = FindDescriptionURL(item);
        const QString downloadURL = NotNil(enclosure).GetAttribute(QStringLiteral("urlWin32")).trimmed();
        const QString version = NotNil(enclosure).GetAttribute(QStringLiteral("sparkle:version"));
        NotNil(enclosure).GetAttribute(QStringLiteral("sparkle:dsaSignature"));
        const QString lengthText = NotNil(enclosure).GetAttribute(QStringLiteral("lengthWin32"));
        NotNil(enclosure).GetAttribute(QStringLiteral("type"));
        const QString digest = NotNil(enclosure).GetAttribute(QStringLiteral("MD5Win32"));

        const QString running = Ref<Application>(_GetAppObject())->ShortVersion;
        if (Strings::Equals(running, version)) {
            Module().FoundCurrentVersion = true;
            return false;
        }
        if (VersionIsNewer(running, version) && VersionIsNewer(LastUpdateVersion(), version)) {
            Module().FoundUpdate = true;
            setLastUpdateVersion(version);
            // A length beyond the 32-bit range saturates, so the download's size check fails instead of
            // comparing against a wrapped, plausible-looking number.
            const qint32 length = Strings::DoubleToInt32(Strings::Val(lengthText));
            ::UpdateWindow()->Init(version, notesURL, downloadURL, length, digest);
            return true;
        }
        return false;
    } catch (const NilObjectException&) {
        return false; // an item without its enclosure, title or date is skipped
    }
}

QString FindDescriptionURL(const XmlNode* item)
{
    const XmlNode& parent = NotNil(item);
    QString fallback;
    const int count = parent.ChildCount();
    for (int i = 0; i < count; ++i) {
        const XmlNode* child = parent.Child(i);
        if (child && child->HasLocalName(u"releaseNotesLink")) {
            const QString lang = child->GetAttribute(QStringLiteral("xml:lang"));
            // Without the white space a feed writer indents the address with.
            if (lang.isEmpty() || Strings::Equals(lang, kLanguage()))
                return GetTextChild(child).trimmed();
            if (fallback.isEmpty())
                fallback = GetTextChild(child).trimmed();
        }
        PassYieldPoint();
    }
    return fallback;
}

} // namespace UpdaterEngine
