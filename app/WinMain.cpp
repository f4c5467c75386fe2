// The program's entry. SerialPort (app/Globals.cpp) is made before main
// runs and destroyed after it returns, so the window is gone before the
// port is released; closing the window at any time ends the loop.
#include "app/Main.h"
#include "platform/vcl/Exception.h"

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    try {
        Application->Initialize();
        Application->MainFormOnTaskBar = true;
        Application->CreateForm(Form1);
        Application->Run();
    } catch (const Exception& exception) {
        Application->ShowException(exception);
    } catch (...) {
        try {
            throw Exception("");
        } catch (const Exception& exception) {
            Application->ShowException(exception);
        }
    }
    return 0;
}
