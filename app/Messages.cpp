/*
 * Maps each MessageId to an English and a Chinese text and shows it. Each text is either a plain
 * message or a message box with a caption and flags. MessageOf looks the id up in the table, and
 * ShowUserMessage passes plain texts to ShowMessage and boxes to Application->MessageBox.
 */
#include "app/Messages.h"

#include "app/Globals.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "platform/wintypes.h"

namespace {

// Both kinds of box have only an OK button; they differ only in the icon.
constexpr unsigned ErrorBox = MB_OK | MB_ICONERROR;
constexpr unsigned WarningBox = MB_OK | MB_ICONWARNING;

struct Entry {
    MessageId id;
    MessageText english;
    MessageText chinese;
};

// Plain messages carry an empty caption and flags of 0, which ShowUserMessage never reads for
// them.
constexpr MessageText Simple(const char* text)
{
    return {MessageForm::Simple, text, "", 0};
}
constexpr MessageText Box(const char* text, const char* caption, unsigned flags)
{
    return {MessageForm::Box, text, caption, flags};
}

// The open-failure box carries different flags per language in the font and
// Bluetooth jobs, and the same in the MCU job.
constexpr Entry Table[] = {
    {MessageId::PortNone, Simple("Can not open the port !"), Simple("Can not open the port !")},
    {MessageId::OpenFailedFont, Box("Invalid comm number,Please Check!", "Error", WarningBox),
     Box("无效的通讯端口!", "错误", ErrorBox)},
    {MessageId::OpenFailedMcu, Box("Invalid comm number,Please Check!", "Error", ErrorBox),
     Box("无效的通讯端口!", "错误", ErrorBox)},
    {MessageId::OpenFailedBt, Box("Invalid comm number,Please Check!", "Error", WarningBox),
     Box("无效的通讯端口!", "错误", ErrorBox)},
    {MessageId::NoUpgradeFile, Simple("Please Select a Upgrade File!"),
     Simple("请选择一个下载文件！")},
    {MessageId::NoDfuFile, Simple("Please select a dfu file!"),
     Simple("Please select a dfu file!")},
    {MessageId::LoadFailed, Simple("Open failed，config is not match or destroy!"),
     Simple("打开失败，文件不匹配或者不存在！")},
    {MessageId::TimeOut, Box("Time Out,Communication fail!", "Error", WarningBox),
     Box("超时,通信失败!", "错误", WarningBox)},
    {MessageId::UpgradeSuccess, Simple("Upgrade Success!"), Simple("升级成功!")},
    {MessageId::IdCodeWrong, Box("ID code isn't correct,upgrade fail!", "Error", ErrorBox),
     Box("ID码校验错误,升级失败!,", "错误", ErrorBox)},
    {MessageId::DfuStartFailed, Box("Can not start dfu_bcsp.exe!", "Error", WarningBox),
     Box("无法启动 dfu_bcsp.exe!", "错误", WarningBox)},
};

}  // namespace

// Linear search over the table; the first entry with the id wins.
MessageText MessageOf(MessageId id)
{
    for (const Entry& entry : Table)
        if (entry.id == id)
            return EnglishUi ? entry.english : entry.chinese;
    // An id with no entry shows as an empty plain message.
    return Simple("");
}

void ShowUserMessage(MessageId id)
{
    const MessageText message = MessageOf(id);
    if (message.form == MessageForm::Simple)
        ShowMessage(message.text);
    else
        Application->MessageBox(message.text, message.caption, message.flags);
}
