// TComponent: a named object of the dataset layer that may belong to an owner
// (in the browser, its main window).
//
// Belonging is grouping, not lifetime: an owner does not destroy its
// components. It answers "which components share my owner" (automatic
// session names, shared database handles) and tells its components when it
// goes away, so that none keeps a pointer to it.
//
// Loading: between BeginLoading and EndLoading a component only stores the
// values whose effect needs its neighbours (a session's Active, a database's
// Connected); EndLoading applies them through Loaded().
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelmar {

class TComponent {
 public:
  explicit TComponent(TComponent* owner = nullptr);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  const std::vector<TComponent*>& Components() const { return components_; }

  const std::string& Name() const { return name_; }
  void SetName(std::string name);

  bool Loading() const { return loading_; }
  void BeginLoading() { loading_ = true; }
  void EndLoading();
  bool Destroying() const { return destroying_; }

 protected:
  // After the name changed.
  virtual void NameChanged() {}
  virtual void Loaded() {}
  // Derived destructors call this first, so that what they trigger while
  // tearing down (closing, disconnecting) can tell.
  void MarkDestroying() { destroying_ = true; }

 private:
  TComponent* owner_;
  std::vector<TComponent*> components_;
  std::string name_;
  bool loading_ = false;
  bool destroying_ = false;
};

}  // namespace kelmar
