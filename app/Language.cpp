// The language switch: Button4 names the language it switches to; its
// caption decides, and EnglishUi follows it.
#include "app/Main.h"

void TForm1::Button4Click(TObject*)
{
    // The caption before the click decides. "Chinese Version" switches to Chinese, and any other
    // caption switches to English.
    const bool toChinese = Button4->Caption() == "Chinese Version";
    EnglishUi = toChinese ? 0 : 1;

    const struct {
        TControl* control;
        const char* chinese;
        const char* english;
    } captions[] = {
        {Button4, "English Version", "Chinese Version"},
        {Button3, "关于", "About"},
        {Button2, "下载", "Flash"},
        {Button1, "下载", "Flash"},
        {Button9, "下载", "Flash"},
        {Label2, "对讲机类型", "Radio Type"},
        {Label1, "端口", "Port"},
        {Label3, "波特率", "Baud"},
        {GroupBox3, "端口", "Port"},
        {GroupBox1, "MCU程序升级", "MCU ReWrite"},
        {GroupBox2, "字库升级", "Font Library"},
        {GroupBox4, "蓝牙升级", "BT Upgrade File"},
    };
    // Each control gets its text in the chosen language. Button4 always gets the other language's
    // name, so the next click switches back.
    for (const auto& row : captions)
        row.control->SetCaption(toChinese ? row.chinese : row.english);
}
