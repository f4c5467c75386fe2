// TEMPORARY empty handlers so that the tree links while the jobs and the
// file choosers are written. Whoever writes the real handler deletes its stub
// here in the same commit.
#include "app/Main.h"

void TForm1::Button1Click(TObject*) {}
void TForm1::DownLoadTimerTimer(TObject*) {}
void TForm1::CheckTimerTimer(TObject*) {}
void TForm1::StopJobUi() {}
void TForm1::Button2Click(TObject*) {}
void TForm1::CheckTimer2Timer(TObject*) {}
void TForm1::FlashTimerTimer(TObject*) {}
void TForm1::Button9Click(TObject*) {}
void TForm1::CheckTimer3Timer(TObject*) {}
void TForm1::Button7Click(TObject*) {}
