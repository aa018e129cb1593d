// Minimal component base: an owner, a name and a tag. Owners do not destroy
// their components; the library never destroys its evaluator anyway.
#pragma once
#include <cstdint>
#include <string>

class TComponent {
public:
    explicit TComponent(TComponent* owner) : owner_(owner) {}
    virtual ~TComponent() = default;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }
    const std::string& Name() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }
    intptr_t Tag() const { return tag_; }
    void SetTag(intptr_t tag) { tag_ = tag; }

private:
    TComponent* owner_;
    std::string name_;
    intptr_t tag_ = 0;
};
