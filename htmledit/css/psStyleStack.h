#pragma once
// TpsStyleStack: the path of style ids a node pushes and pops while it walks its content, with the
// computed attributes of the current path at hand and, while painting, the canvas font kept in step.

#include "htmledit/base/psCommonData.h"
#include "htmledit/css/psStyleSheets.h"

namespace vorn {

class TpsStyleStack : public TpsIntStack {
public:
    // The tree must be given (EpsAssertionFailure otherwise); the stack registers with it.
    explicit TpsStyleStack(TpsStyleContextTree* tree);
    ~TpsStyleStack();
    TpsStyleStack(const TpsStyleStack&) = delete;
    TpsStyleStack& operator=(const TpsStyleStack&) = delete;

    void PushStyle(int id);
    // False and 0 when empty.
    bool PopStyle(int& id);
    void Pop();
    TpsStyleIDArray GetIds() const { return Values(); }
    const TpsCSSAttributeList& ComputedAttributes();
    // The stored value / the pixels of an attribute of the computed list, which must hold it.
    int64_t GetValue(int attributeId);
    int64_t GetAttributeValue(int attributeId) { return GetValue(attributeId); }
    int GetLength(int attributeId);
    void Invalidate() { Cached = nullptr; }
    void OnTreeChanged() { Invalidate(); }
    // A canvas bound while painting follows every push and pop; nullptr unbinds.
    void BindCanvas(TpsCanvasFont* font) { Canvas = font; }
    // Applies every computed attribute to the bound canvas (one must be bound).
    const TpsCSSAttributeList& ApplyToCanvas();
    void RestoreState(int slot);

private:
    TpsStyleContextTree* Tree;
    TpsCanvasFont* Canvas = nullptr;
    const TpsCSSAttributeList* Cached = nullptr;
};

} // namespace vorn
