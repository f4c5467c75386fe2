// The class library's base objects: components with an owner and a name,
// events, rectangles. Text is UTF-8 throughout.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using String = std::string;

class TObject {
public:
    virtual ~TObject() = default;
    virtual String ClassName() const { return "TObject"; }
};

// An event handler; Sender is the object whose event it is.
using TNotifyEvent = std::function<void(TObject* Sender)>;

struct TRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
    int32_t Width() const { return Right - Left; }
    int32_t Height() const { return Bottom - Top; }
    bool operator==(const TRect&) const = default;
};

// A component belongs to its owner, which destroys it (in the reverse order
// of creation) when the owner itself is destroyed.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    String ClassName() const override { return "TComponent"; }
    TComponent* Owner() const { return owner_; }
    // The component of this name among the owned ones; null when none.
    TComponent* FindComponent(const String& name) const;

    String Name;

protected:
    // Destroys the owned components now (a form does it before its window goes).
    void DestroyComponents();

private:
    TComponent* owner_ = nullptr;
    std::vector<TComponent*> components_;
};
