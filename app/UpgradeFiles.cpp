#include "app/UpgradeFiles.h"

#include "app/Globals.h"
#include "app/Main.h"
#include "app/Messages.h"
#include "platform/file.h"
#include "platform/vcl/Exception.h"

#include <cstring>
#include <vector>

uint32_t LoadFileToBuffer(const std::string& path, uint8_t* dest, uint32_t capacity)
{
    // One byte beyond the capacity tells an over-long file without reading it all.
    std::vector<uint8_t> staging(size_t{capacity} + 1);
    const plat::FileRead read = plat::ReadFileUpTo(path, staging.data(), staging.size());
    if (read.status == plat::FileRead::Failed)
        throw EFOpenError(std::string(read.opened ? "Cannot read file \"" : "Cannot open file \"") +
                          path + "\": " + read.error);
    if (read.status == plat::FileRead::NotRegular || read.count > capacity)
        return 1;
    if (read.count > 0)
        std::memcpy(dest, staging.data(), read.count);
    return static_cast<uint32_t>(read.count);
}

void ScrambleBuffer(uint8_t* buffer, uint32_t length, const uint8_t (&table)[256])
{
    for (uint32_t i = 0; i < length; ++i)
        buffer[i] ^= table[i % 256];
}

void ScrambleBuffer(uint8_t* buffer, uint32_t length)
{
    ScrambleBuffer(buffer, length, ScrambleTable);
}

// The choosers. Each returns at once while a job runs, sets its dialog's
// filter at every click, and changes nothing when the dialog is cancelled.

void TForm1::Button6Click(TObject*)
{
    if (JobBusy)
        return;
    OpenDialog2->Filter = "Archive Files(*.pack)|*.pack";
    if (!OpenDialog2->Execute())
        return;
    const String path = OpenDialog2->FileName;
    const uint32_t n = LoadFileToBuffer(path, FontImage, FontImageSize);
    FontFileLength = n;
    if (n >= 2) {
        ScrambleBuffer(FontImage, n);
        Panel2->SetCaption(path);
    } else {
        ShowUserMessage(MessageId::LoadFailed);
    }
}

void TForm1::Button5Click(TObject*)
{
    if (JobBusy)
        return;
    OpenDialog1->Filter = "Archive Files(*.fot)|*.fot";
    if (!OpenDialog1->Execute())
        return;
    const String path = OpenDialog1->FileName;
    const uint32_t n = LoadFileToBuffer(path, McuImage, McuImageSize);
    std::memcpy(McuHeader, McuImage, McuHeaderSize);
    // A file without one complete page record would erase nothing, send
    // nothing and still report success: it is refused like a short one.
    if (n >= McuSmallestFile) {
        McuDataLength = n - McuHeaderSize;
        Panel1->SetCaption(path);
    } else {
        McuDataLength = n <= 1 ? n : 0;
        ShowUserMessage(MessageId::LoadFailed);
    }
}

void TForm1::Button8Click(TObject*)
{
    if (JobBusy)
        return;
    OpenDialog3->Filter = "Archive Files(*.dfu)|*.dfu";
    // Only the path is kept; the outside program reads the file.
    if (OpenDialog3->Execute())
        Panel3->SetCaption(OpenDialog3->FileName);
}
