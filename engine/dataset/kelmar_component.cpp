/*
 * Keeps the owner's list and each component's back pointer in step: construction registers the
 * component, and destruction clears its children's pointers and removes it from its owner's list.
 */
#include "kelmar_component.h"

#include <algorithm>

namespace kelmar {

TComponent::TComponent(TComponent* owner) : owner_(owner) {
  if (owner_) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
  destroying_ = true;
  for (TComponent* child : components_) child->owner_ = nullptr;
  if (owner_) std::erase(owner_->components_, this);
}

void TComponent::SetName(std::string name) {
  if (name == name_) return;
  name_ = std::move(name);
  NameChanged();
}

void TComponent::EndLoading() {
  if (!loading_) return;
  loading_ = false;
  Loaded();
}

}  // namespace kelmar
