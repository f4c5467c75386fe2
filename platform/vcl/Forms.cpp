#include "platform/vcl/Forms.h"

#include "platform/comport.h"
#include "platform/devwatch.h"
#include "platform/vcl/Exception.h"
#include "platform/vcl/QtImpl.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

TApplication* Application = nullptr;

namespace {

std::vector<TForm*> liveForms;  // in order of creation
TMessageSink messageSink;

// How long the device watch must stay quiet before the window hears of a
// burst of changes: udev makes an adapter's node, sets its group and makes
// its links within a few milliseconds.
constexpr std::chrono::milliseconds DeviceSettleTime{50};
// How long the first change of a notice waits at most, so that a line that
// never stops changing still refreshes the list.
constexpr std::chrono::milliseconds DeviceNoticeDeadline{500};

// The object on the GUI thread that delivers hand-overs. The reader thread
// calls the wake-up outside the hand-over lock, so it may still run while
// the application goes: it reaches the dispatcher only under this mutex.
std::mutex dispatcherMutex;
QObject* dispatcher = nullptr;

// One delivery waits in the event queue at most: a fast stream of bytes,
// delivered in a run by one delivery, would otherwise leave a queued event
// behind for every byte.
std::atomic<bool> deliveryQueued{false};

void WakeForHandOvers()
{
    std::lock_guard lock(dispatcherMutex);
    if (!dispatcher || deliveryQueued.exchange(true))
        return;
    QMetaObject::invokeMethod(
        dispatcher,
        [] {
            // Cleared first: a hand-over queued from now on wakes again.
            deliveryQueued = false;
            CallHandler([] { DeliverHandOvers(); });
        },
        Qt::QueuedConnection);
}

class FormWidget : public QWidget {
public:
    explicit FormWidget(TForm* form) : form_(form) {}

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    TForm* form_;
};

// Shows the form's canvas above every control; lets the mouse through.
class CanvasView : public QWidget {
public:
    CanvasView(QWidget* parent, TCanvasImpl* canvas) : QWidget(parent), canvas_(canvas)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.drawImage(0, 0, canvas_->image);
    }

private:
    TCanvasImpl* canvas_;
};

void CollectTabChain(const TWinControl* parent, std::vector<QWidget*>& chain)
{
    std::vector<TControl*> ordered;
    for (TControl* control : parent->Controls())
        if (control->TabOrder() >= 0)
            ordered.push_back(control);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](TControl* a, TControl* b) { return a->TabOrder() < b->TabOrder(); });
    for (TControl* control : ordered) {
        chain.push_back(control->Impl().widget);
        if (auto* container = dynamic_cast<TWinControl*>(control))
            CollectTabChain(container, chain);
    }
}

}  // namespace

struct TFormExtras {
    TCanvasImpl* canvas = nullptr;
    std::unique_ptr<plat::TDeviceWatch> watch;
    // One adapter makes several changes (its node, its group, its links):
    // they wait here until none has come for the settle time, or the first
    // of them has waited for the deadline, and the window hears of them as
    // one notice, an arrival if there was one.
    std::optional<plat::TDeviceWatch::Change> pending;
    std::unique_ptr<TTimerImpl> settle;         // starts again with each change
    std::unique_ptr<TTimerImpl> deadline;       // runs from the first change of a notice
    std::unique_ptr<QSocketNotifier> notifier;  // declared after the watch: goes first

    // Adds what the watch has noticed to the pending notice; false when
    // it noticed nothing.
    bool TakeChanges()
    {
        const auto changes = watch->ReadChanges();
        for (auto change : changes)
            if (!pending || change == plat::TDeviceWatch::Change::Arrival)
                pending = change;
        return !changes.empty();
    }

    static void Closed(TForm* form)
    {
        form->SetVisible(false);
        if (Application && Application->MainForm() == form)
            Application->Terminate();
    }
};

void FormWidget::closeEvent(QCloseEvent* event)
{
    event->accept();
    TFormExtras::Closed(form_);
}

void FormWidget::resizeEvent(QResizeEvent* event)
{
    for (QObject* child : children())
        if (auto* view = dynamic_cast<CanvasView*>(child))
            view->setGeometry(rect());
    QWidget::resizeEvent(event);
}

// ---- TForm ----

TForm::TForm(TComponent* owner)
    : TWinControl(owner, std::make_unique<TControlImpl>(new FormWidget(this))),
      extras_(std::make_unique<TFormExtras>())
{
    liveForms.push_back(this);
    SetVisible(false);
    auto canvas = std::make_unique<TCanvasImpl>();
    extras_->canvas = canvas.get();
    canvas->view = new CanvasView(WidgetOf<QWidget>(this), canvas.get());
    canvas_ = std::make_unique<TCanvas>(std::move(canvas));
    SetBorderIcons(borderIcons_);

    // Every top-level window hears of ports arriving and going.
    extras_->watch = std::make_unique<plat::TDeviceWatch>(plat::DeviceDir());
    if (extras_->watch->Fd() >= 0) {
        extras_->settle = std::make_unique<TTimerImpl>();
        extras_->settle->timer.setInterval(DeviceSettleTime);
        extras_->deadline = std::make_unique<TTimerImpl>();
        extras_->deadline->timer.setInterval(DeviceNoticeDeadline);
        // The toolkit's default timer may fire up to 5 % late; the deadline
        // is a promise, so it fires on the millisecond.
        extras_->deadline->timer.setTimerType(Qt::PreciseTimer);
        for (TTimerImpl* impl : {extras_->settle.get(), extras_->deadline.get()}) {
            impl->timer.setSingleShot(true);
            QObject::connect(&impl->timer, &QTimer::timeout, [this] { DeliverDeviceChanges(); });
        }
        extras_->notifier =
            std::make_unique<QSocketNotifier>(extras_->watch->Fd(), QSocketNotifier::Read);
        QObject::connect(extras_->notifier.get(), &QSocketNotifier::activated,
                         [this] { DeviceWatchReadable(); });
    }
}

TForm::~TForm()
{
    std::erase(liveForms, this);
    if (Application && Application->mainForm_ == this)
        Application->mainForm_ = nullptr;
    extras_->notifier.reset();
    extras_->settle.reset();
    extras_->deadline.reset();
    DestroyComponents();  // the controls' widgets go before the window's
    delete extras_->canvas->view.data();
}

void TForm::SetClientSize(int width, int height)
{
    SetBounds(Left(), Top(), width, height);
    TCanvasImpl& canvas = *extras_->canvas;
    canvas.image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    canvas.image.fill(Qt::transparent);
    canvas.view->setGeometry(0, 0, width, height);
}

void TForm::SetBorderIcons(const TBorderIcons& icons)
{
    borderIcons_ = icons;
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (icons.SystemMenu)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (icons.Minimize)
        flags |= Qt::WindowMinimizeButtonHint;
    if (icons.Maximize)
        flags |= Qt::WindowMaximizeButtonHint;
    WidgetOf<QWidget>(this)->setWindowFlags(flags);
}

void TForm::SetFont(const TFontSettings& font)
{
    font_ = font;
    QFont qfont(ToQ(font.Name));
    if (font.Height < 0)
        qfont.setPixelSize(-font.Height);
    else if (font.Height > 0)
        qfont.setPointSize(font.Height);
    WidgetOf<QWidget>(this)->setFont(qfont);
}

void TForm::CaptionChanged()
{
    WidgetOf<QWidget>(this)->setWindowTitle(ToQ(Caption()));
}

void TForm::Show()
{
    QWidget* widget = WidgetOf<QWidget>(this);
    if (Visible() && widget->isVisible()) {
        widget->raise();  // shown already: bring it to the front
        widget->activateWindow();
        return;
    }
    SetVisible(true);
}

void TForm::Close()
{
    WidgetOf<QWidget>(this)->close();
}

bool TForm::Showing() const
{
    return WidgetOf<QWidget>(this)->isVisible();
}

void TForm::VisibleChanged()
{
    QWidget* widget = WidgetOf<QWidget>(this);
    if (!Visible()) {
        widget->hide();
        return;
    }
    if (widget->isVisible())
        return;
    if (OnShow)
        CallHandler([this] { OnShow(this); });
    if (!Visible())
        return;  // OnShow closed it
    if (!shownOnce_ && position_ == TPosition::poDesktopCenter) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            widget->move(area.center() - QPoint(Width() / 2, Height() / 2));
        }
    }
    shownOnce_ = true;
    std::vector<QWidget*> chain;
    CollectTabChain(this, chain);
    for (size_t i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
    extras_->canvas->view->raise();
    widget->show();
}

void TForm::Invalidate()
{
    extras_->canvas->image.fill(Qt::transparent);
    extras_->canvas->texts.clear();
    WidgetOf<QWidget>(this)->update();
    extras_->canvas->view->update();
}

void TForm::WndProc(TMessage& message)
{
    Dispatch(message);
}

void TForm::Dispatch(TMessage&) {}

int TForm::DeliverDeviceChanges()
{
    extras_->TakeChanges();
    if (extras_->notifier) {
        extras_->settle->timer.stop();
        extras_->deadline->timer.stop();
    }
    if (!extras_->pending)
        return 0;
    const auto change = *extras_->pending;
    extras_->pending.reset();
    DEV_BROADCAST_HDR header{sizeof(DEV_BROADCAST_HDR), DBT_DEVTYP_PORT, 0};
    TMessage message;
    message.Msg = WM_DEVICECHANGE;
    message.WParam = change == plat::TDeviceWatch::Change::Arrival ? DBT_DEVICEARRIVAL
                                                                   : DBT_DEVICEREMOVECOMPLETE;
    message.LParam = reinterpret_cast<intptr_t>(&header);
    CallHandler([&] { WndProc(message); });
    return 1;
}

void TForm::DeviceWatchReadable()
{
    if (!extras_->notifier || !extras_->TakeChanges())
        return;
    extras_->settle->timer.start();
    if (!extras_->deadline->timer.isActive())
        extras_->deadline->timer.start();
}

const TTimerImpl* TForm::DeviceSettleTimer() const
{
    return extras_->settle.get();
}

const TTimerImpl* TForm::DeviceDeadlineTimer() const
{
    return extras_->deadline.get();
}

// ---- TApplication ----

struct TApplicationImpl {
    std::unique_ptr<QApplication> app;
    std::unique_ptr<QObject> dispatcher;
    bool terminated = false;
};

TApplication::TApplication(int& argc, char** argv)
    : TComponent(nullptr), impl_(std::make_unique<TApplicationImpl>())
{
    Application = this;
    if (!QApplication::instance())
        impl_->app = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);  // the main form's close ends the loop
    impl_->dispatcher = std::make_unique<QObject>();
    {
        std::lock_guard lock(dispatcherMutex);
        dispatcher = impl_->dispatcher.get();
    }
    // Hand-overs from the reader thread are delivered from the event loop,
    // also from the nested loop of a modal box.
    SetHandOverWakeup(WakeForHandOvers);
}

TApplication::~TApplication()
{
    SetHandOverWakeup(nullptr);
    DestroyComponents();
    mainForm_ = nullptr;
    {
        std::lock_guard lock(dispatcherMutex);
        dispatcher = nullptr;
        deliveryQueued = false;  // a queued delivery goes with the dispatcher
    }
    impl_->dispatcher.reset();
    impl_->app.reset();
    Application = nullptr;
}

void TApplication::Initialize() {}

void TApplication::Run()
{
    if (!mainForm_)
        return;
    mainForm_->Show();
    if (impl_->terminated || !mainForm_->Showing())
        return;
    // For the start-up benchmark (bench/StartupCase.cpp): with the variable
    // QUINTARELM_EXIT_WHEN_SHOWN set, the loop ends once it has handled the
    // events of the first showing. The tool itself never sets it.
    if (const char* exitWhenShown = std::getenv("QUINTARELM_EXIT_WHEN_SHOWN");
        exitWhenShown && *exitWhenShown)
        QTimer::singleShot(0, [this] { Terminate(); });
    QApplication::exec();
}

void TApplication::Terminate()
{
    impl_->terminated = true;
    QCoreApplication::quit();
}

int TApplication::MessageBox(const String& text, const String& caption, unsigned flags)
{
    ShowMessageBox({"MessageBox", text, caption, flags});
    return 1;  // OK
}

void TApplication::ShowException(const std::exception& exception)
{
    ShowMessageBox({"MessageBox", exception.what(), Title, MB_OK | MB_ICONERROR});
}

void TApplication::ProcessMessages()
{
    QCoreApplication::processEvents();
}

bool TApplication::ProcessMessagesUntil(const std::function<bool()>& done,
                                        std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        ProcessMessages();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// ---- Message boxes ----

namespace {

// The icon of a box by its flags (the icon bits of them); any other shows none.
constexpr unsigned IconFlags = 0xF0;
constexpr struct {
    unsigned Flag;
    QMessageBox::Icon Icon;
} BoxIcons[] = {
    {MB_ICONERROR, QMessageBox::Critical},
    {MB_ICONWARNING, QMessageBox::Warning},
};

QMessageBox::Icon IconOf(unsigned flags)
{
    for (const auto& row : BoxIcons)
        if ((flags & IconFlags) == row.Flag)
            return row.Icon;
    return QMessageBox::NoIcon;
}

}  // namespace

void SetMessageSink(TMessageSink sink)
{
    messageSink = std::move(sink);
}

void ShowMessageBox(const TShownMessage& message)
{
    if (messageSink) {
        messageSink(message);
        return;
    }
    QMessageBox box(IconOf(message.Flags), ToQ(message.Caption), ToQ(message.Text), QMessageBox::Ok,
                    DialogParent());
    box.setTextFormat(Qt::PlainText);  // a path or a reason is shown as it is
    box.exec();
}

QWidget* DialogParent()
{
    if (QWidget* active = QApplication::activeWindow())
        return active;
    if (Application && Application->MainForm())
        return WidgetOf<QWidget>(Application->MainForm());
    return nullptr;
}

String MessageTitle()
{
    if (!Application)
        return {};
    if (Application->MainForm())
        return Application->MainForm()->Caption();
    if (!liveForms.empty())
        return liveForms.back()->Caption();
    return Application->Title;
}

void CallHandler(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& exception) {
        if (Application)
            Application->ShowException(exception);
    } catch (...) {
        if (Application)
            Application->ShowException(Exception(""));
    }
}
