// Every message of the tool as a test expects to see it (form, text, caption,
// flags), in English and in Chinese, written out here once. A simple
// message's title is the window's, which the fixture checks on its own and
// records blank, so these carry none.
#pragma once
#include "app/Main.h"

namespace Expected {

inline const TShownMessage PortNone{"ShowMessage", "Can not open the port !", "", 0};
// The open failure of the font and Bluetooth jobs; the MCU job's has flags 0x10.
inline const TShownMessage OpenFailed{"MessageBox", "Invalid comm number,Please Check!", "Error",
                                      0x30};
inline const TShownMessage OpenFailedMcu{"MessageBox", "Invalid comm number,Please Check!", "Error",
                                         0x10};
inline const TShownMessage OpenFailedZh{"MessageBox", "无效的通讯端口!", "错误", 0x10};
inline const TShownMessage NoFile{"ShowMessage", "Please Select a Upgrade File!", "", 0};
inline const TShownMessage NoFileZh{"ShowMessage", "请选择一个下载文件！", "", 0};
inline const TShownMessage NoDfu{"ShowMessage", "Please select a dfu file!", "", 0};
inline const TShownMessage LoadFailed{"ShowMessage", "Open failed，config is not match or destroy!",
                                      "", 0};
inline const TShownMessage LoadFailedZh{"ShowMessage", "打开失败，文件不匹配或者不存在！", "", 0};
inline const TShownMessage TimeOut{"MessageBox", "Time Out,Communication fail!", "Error", 0x30};
inline const TShownMessage TimeOutZh{"MessageBox", "超时,通信失败!", "错误", 0x30};
inline const TShownMessage Success{"ShowMessage", "Upgrade Success!", "", 0};
inline const TShownMessage SuccessZh{"ShowMessage", "升级成功!", "", 0};
inline const TShownMessage IdWrong{"MessageBox", "ID code isn't correct,upgrade fail!", "Error",
                                   0x10};
inline const TShownMessage IdWrongZh{"MessageBox", "ID码校验错误,升级失败!,", "错误", 0x10};
inline const TShownMessage DfuStartFailed{"MessageBox", "Can not start dfu_bcsp.exe!", "Error",
                                          0x30};
inline const TShownMessage DfuStartFailedZh{"MessageBox", "无法启动 dfu_bcsp.exe!", "错误", 0x30};

}  // namespace Expected
