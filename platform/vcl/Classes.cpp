/*
 * Keeps each component in its owner's list from construction to destruction. Destroying an owner
 * deletes its components from the back, and each destructor erases itself from that list, which is
 * what ends the loop.
 */
#include "platform/vcl/Classes.h"

#include <algorithm>

TComponent::TComponent(TComponent* owner) : owner_(owner)
{
    if (owner_)
        owner_->components_.push_back(this);
}

TComponent::~TComponent()
{
    DestroyComponents();
    if (owner_)
        std::erase(owner_->components_, this);
}

void TComponent::DestroyComponents()
{
    while (!components_.empty())
        delete components_.back();  // each erases itself
}

TComponent* TComponent::FindComponent(const String& name) const
{
    for (TComponent* component : components_)
        if (component->Name == name)
            return component;
    return nullptr;
}
