/*
 * Checks the main window as its build leaves it: each control's frame, edge locks, visibility,
 * enabled state and tab order, and the window's own size limits. It also checks the order of
 * entries in the encoded control streams, how the locks move controls when the window is resized,
 * pasting into the hidden scratch area, and the nil result of a control looked up under a wrong
 * name or class. A second fixture checks the picture cache. Pictures are read from a Resources
 * folder found from the executable. A missing picture is looked for again on every call, and a
 * picture read once is returned as the same object afterwards.
 */
#include "AppFixture.h"
#include "Pictures.h"

#include <QDir>
#include <QTemporaryDir>

namespace {

// AppFixture supplies the fake services and the Parlora() builder. These tests need nothing more.
class MainWindowBuild : public AppFixture {};

// Decodes a control stream and returns its entry names in stream order. Each name is resolved to a
// type through the hash, and an unknown name is handed to the decoder as nullptr.
QStringList streamNames(const QByteArray& stream, const QHash<QString, PropertyType>& types)
{
    QStringList names;
    for (const auto& p : DecodePropertyStream(stream, [&](const QString& n) -> const PropertyType* {
             const auto it = types.constFind(n);
             // The returned pointer points into the const hash, which outlives the decode because
             // it belongs to the caller.
             return it == types.constEnd() ? nullptr : &*it;
         }))
        names << p.name;
    return names;
}

} // namespace

TEST_F(MainWindowBuild, ControlsStartWhereTheyBelong)
{
    // tempClipArea lies at x 688, past the 500-pixel width, and is neither visible nor enabled.
    // The little canvases start hidden because the window opens in its full layout. Tab indexes
    // run 0 to 9 across the ten rows.
    const struct {
        const char* name;
        int left, top, width, height;
        bool lockLeft, lockTop, lockRight, lockBottom;
        bool visible, enabled;
        int tabIndex;
    } rows[] = {
        {"ClipboardText", 20, 14, 348, 225, true, true, true, true, true, true, 3},
        {"tempClipArea", 688, 33, 233, 178, true, true, false, false, false, false, 5},
        {"BigPlayCanvas", 380, 139, 100, 100, false, true, true, false, true, true, 6},
        {"BigStopCanvas", 380, 14, 100, 100, false, true, true, false, true, true, 4},
        {"VolumeSlider", 90, 251, 353, 16, true, false, true, true, true, true, 8},
        {"Mute", 20, 247, 58, 20, true, false, false, true, true, true, 7},
        {"LittleStopCanvas", 455, 5, 25, 25, false, true, true, false, false, true, 2},
        {"LittlePlayCanvas", 418, 5, 25, 25, false, true, true, false, false, true, 1},
        {"Toggle", 0, 5, 18, 18, true, true, false, false, true, true, 0},
        {"Percent", 444, 247, 36, 20, false, false, true, true, true, true, 9},
    };
    auto* window = Parlora();
    EXPECT_EQ(window->Title(), "Parlora");
    EXPECT_EQ(window->Width(), 500);
    EXPECT_EQ(window->Height(), 278);
    EXPECT_EQ(window->MinWidth(), 300);
    EXPECT_EQ(window->MinHeight(), 278);
    EXPECT_EQ(window->MaxHeight(), 32000);
    EXPECT_TRUE(window->Visible());
    // The ten rows below cover ten of the eleven controls counted here.
    EXPECT_EQ(window->ControlCount(), 11);
    for (const auto& r : rows) {
        Control* c = window->RuntimeWindowControlByName(r.name);
        ASSERT_NE(c, nullptr) << r.name;
        // The four values are compared as one list, so a mismatch prints the whole frame at once.
        EXPECT_EQ(QList<int>({c->Left(), c->Top(), c->Width(), c->Height()}), QList<int>({r.left, r.top, r.width, r.height})) << r.name;
        EXPECT_EQ(QList<bool>({c->LockLeft, c->LockTop, c->LockRight, c->LockBottom}),
                  QList<bool>({r.lockLeft, r.lockTop, r.lockRight, r.lockBottom})) << r.name;
        EXPECT_EQ(c->Visible(), r.visible) << r.name;
        EXPECT_EQ(c->Enabled(), r.enabled) << r.name;
        EXPECT_EQ(c->TabIndex, r.tabIndex) << r.name;
    }
    EXPECT_TRUE(window->Toggle()->Value());
    EXPECT_FALSE(window->Mute()->Value());
    EXPECT_EQ(window->VolumeSlider()->Minimum(), 0);
    EXPECT_EQ(window->VolumeSlider()->Maximum(), 100);
    EXPECT_TRUE(window->ClipboardText()->Text().isEmpty());
    EXPECT_TRUE(window->tempClipArea()->Text().isEmpty());
    EXPECT_EQ(window->SpeakThread()->Priority, 5);
    EXPECT_EQ(window->Toggle()->HelpTag(), "Reduce the window size.");
    EXPECT_EQ(window->BigStopCanvas()->HelpTag(), "Click to stop speech.");
    EXPECT_TRUE(window->BigPlayCanvas()->Backdrop() && window->LittleStopCanvas()->Backdrop());
}

TEST_F(MainWindowBuild, StreamsListTheirEntriesInOrder)
{
    // The decoder needs a type for every name it meets, so each property the three streams below
    // contain is listed with its type.
    const QHash<QString, PropertyType> types = [] {
        QHash<QString, PropertyType> t;
        for (const char* n : {"Index", "Left", "Top", "Width", "Height", "TabPanelIndex", "TabIndex", "Facing", "Priority",
                              "StackSize", "TextAlign"})
            t.insert(n, PropertyType::Integer);
        for (const char* n : {"LockLeft", "LockTop", "LockRight", "LockBottom", "TabStop", "Visible", "AutoDeactivate",
                              "Enabled", "Value", "AcceptFocus", "Multiline", "Selectable", "Transparent", "Bold",
                              "Italic", "Underline"})
            t.insert(n, PropertyType::Boolean);
        for (const char* n : {"Name", "HelpTag", "InitialParent", "Text", "TextFont", "DataSource", "DataField"})
            t.insert(n, PropertyType::Text);
        t.insert("TextColor", PropertyType::Color);
        return t;
    }();
    // Each control stream starts with this common prefix and then adds its own entries in a fixed
    // order. SpeakThread's stream has only Priority and StackSize and none of the prefix.
    const QStringList common{"Name", "Index", "Left", "Top", "Width", "Height", "LockLeft", "LockTop",
                                "LockRight", "LockBottom", "TabPanelIndex", "TabIndex"};
    const QStringList toggle = common + QStringList{"TabStop", "InitialParent", "Visible", "HelpTag", "AutoDeactivate",
                                                    "Enabled", "Value", "Facing", "AcceptFocus"};
    const QStringList percent = common + QStringList{"Text", "TextAlign", "TextColor", "Multiline", "Enabled", "Visible",
                                                     "Selectable", "Transparent", "HelpTag", "AutoDeactivate", "TextFont",
                                                     "Bold", "Italic", "Underline", "DataSource", "DataField",
                                                     "InitialParent"};
    EXPECT_EQ(streamNames(parlora::Parlora::ControlStream("Toggle"), types), toggle);
    EXPECT_EQ(streamNames(parlora::Parlora::ControlStream("Percent"), types), percent);
    EXPECT_EQ(streamNames(parlora::Parlora::ControlStream("SpeakThread"), types), (QStringList{"Priority", "StackSize"}));
}

TEST_F(MainWindowBuild, LockFlagsKeepTheirEdgesOnAResize)
{
    auto* window = Parlora();
    // The window starts at 500 by 278, so each locked right or bottom edge moves by 100.
    window->setWidth(600);  // 100 wider
    window->setHeight(378); // 100 taller
    const struct {
        const char* name;
        int left, top, width, height;
    } rows[] = {
        {"ClipboardText", 20, 14, 448, 325},   // grows both ways
        {"BigStopCanvas", 480, 14, 100, 100},  // keeps to the top-right corner
        {"BigPlayCanvas", 480, 139, 100, 100},
        {"VolumeSlider", 90, 351, 453, 16},    // grows in width, keeps to the bottom
        {"Mute", 20, 347, 58, 20},             // bottom-left corner
        {"Percent", 544, 347, 36, 20},         // bottom-right corner
        {"Toggle", 0, 5, 18, 18},              // top-left corner
        {"tempClipArea", 688, 33, 233, 178},
    };
    for (const auto& r : rows) {
        Control* c = window->RuntimeWindowControlByName(r.name);
        EXPECT_EQ(QList<int>({c->Left(), c->Top(), c->Width(), c->Height()}), QList<int>({r.left, r.top, r.width, r.height})) << r.name;
    }
    window->setWidth(100); // below the minimum width: held at 300
    EXPECT_EQ(window->Width(), 300);
    // The clamped width of 300 is 200 below the initial 500, so ClipboardText shrinks from 348 to
    // 148.
    EXPECT_EQ(window->ClipboardText()->Width(), 148);
}

TEST_F(MainWindowBuild, HiddenScratchAreaTakesPastedText)
{
    // The fake clipboard supplies what Paste inserts.
    clipboard->content = "pasted";
    auto area = Parlora()->tempClipArea();
    area->setText("x");
    area->setText(QString());
    // Paste works although the area is hidden and disabled.
    area->Paste();
    EXPECT_EQ(area->Text(), "pasted");
    EXPECT_FALSE(area->Visible());
    EXPECT_FALSE(area->Enabled());
}

TEST_F(MainWindowBuild, UsingAMissingControlRaisesNilObjectException)
{
    auto* window = Parlora();
    // The missing control comes back as a nil Ref, not a null pointer. Using it throws
    // NilObjectException instead of crashing.
    const Ref<TextArea> missing = window->control<TextArea>("NoSuchControl");
    EXPECT_TRUE(missing.isNil());
    EXPECT_THROW(missing->Text(), NilObjectException);
    // A control of another class than asked for is as good as missing.
    EXPECT_THROW(window->control<Slider>("ClipboardText")->Value(), NilObjectException);
}

// An executable in a fresh folder of its own, and the pictures forgotten, so no picture read for another test
// is kept for this one.
class PictureCache : public ServicesFixture {
protected:
    void SetUp() override
    {
        ServicesFixture::SetUp();
        // The executable path at root/bin/parlora puts the Resources folder at root/Resources,
        // where putPicture copies its files.
        ForgetPicturesForTesting();
        ASSERT_TRUE(root.isValid());
        QDir(root.path()).mkpath("bin");
        folders->executable = root.filePath("bin/parlora");
    }
    void putPicture(const QString& name)
    {
        QDir(root.path()).mkpath("Resources");
        // Copies the named picture from the source tree's resources folder. QFile::copy does not
        // overwrite a file that already exists.
        QFile::copy(QStringLiteral(PARLORA_SOURCE_DIR "/resources/") + name, root.filePath("Resources/" + name));
    }
    QTemporaryDir root;
};

TEST_F(PictureCache, MissingPictureIsRetriedUntilItAppears)
{
    // Before the folder exists, after it exists but is empty, and after the file is copied in,
    // each call looks again, so the third call finds the 25-pixel picture.
    EXPECT_EQ(Play25x25(), nullptr); // no Resources folder at all
    QDir(root.path()).mkpath("Resources");
    EXPECT_EQ(Play25x25(), nullptr);
    putPicture("Play25x25.png");
    const PicturePtr first = Play25x25();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Width(), 25);
    EXPECT_EQ(Stop25x25(), nullptr); // one missing picture leaves the others alone
}

TEST_F(PictureCache, LoadedPictureIsServedFromMemory)
{
    putPicture("Parlora100x100.png");
    const PicturePtr first = Parlora100x100();
    ASSERT_NE(first, nullptr);
    QFile::remove(root.filePath("Resources/Parlora100x100.png"));
    // Equal pointers show that the cached object is returned although the file is gone.
    EXPECT_EQ(Parlora100x100(), first); // same object, file not read again
}

TEST_F(PictureCache, AKeptPictureIsServedBeforeTheResourcesFolderIsLookedFor)
{
    putPicture("Play100x100.png");
    const PicturePtr first = Play100x100();
    ASSERT_NE(first, nullptr);
    folders->executable.clear(); // no executable, so no resources folder
    // With the executable cleared there is no resources folder, yet the picture already read is
    // still served; Stop100x100 was never read, so it comes back nullptr.
    EXPECT_EQ(_GetApplicationBundleResources(), nullptr);
    EXPECT_EQ(Play100x100(), first);
    EXPECT_EQ(Stop100x100(), nullptr) << "one not read yet needs the folder";
}

TEST_F(PictureCache, UnreadableFileGivesNoPicture)
{
    QDir(root.path()).mkpath("Resources");
    QFile junk(root.filePath("Resources/Stop100x100.png"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // A file with the right name but no image data must give nullptr, not a broken picture.
    junk.write("not a picture");
    junk.close();
    EXPECT_EQ(Stop100x100(), nullptr);
}
