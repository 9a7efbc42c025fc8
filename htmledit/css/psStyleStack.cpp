// The style stack: the current nesting of style ids and its computed attributes.

#include "htmledit/css/psStyleStack.h"

namespace vorn {

// Keeps the current path of style ids with a pointer, fetched on first use, to the attribute list
// the context tree computed for it. The list belongs to the tree, so path changes and the tree's
// cache-clearing notice drop the pointer. The tree must outlive the stack, whose destructor
// unregisters from it.
TpsStyleStack::TpsStyleStack(TpsStyleContextTree* tree) : TpsIntStack(16, 8, 5), Tree(tree) {
    PsAssert(tree != nullptr, "TpsStyleStack: no style context tree");
    Tree->AddListener(this, [this](void*) { OnTreeChanged(); });
}

TpsStyleStack::~TpsStyleStack() {
    Tree->RemoveListener(this);
}

const TpsCSSAttributeList& TpsStyleStack::ComputedAttributes() {
    if (!Cached) Cached = &Tree->Lookup(Values());
    return *Cached;
}

void TpsStyleStack::PushStyle(int id) {
    // Invalidate only forgets the pointer; the old list stays in the tree for the comparison
    // below.
    const TpsCSSAttributeList* before = Canvas ? &ComputedAttributes() : nullptr;
    Invalidate();
    TpsIntStack::Push(id);
    if (Canvas) ApplyChangedAttributesToCanvas(*before, *Canvas, ComputedAttributes());
}

bool TpsStyleStack::PopStyle(int& id) {
    const TpsCSSAttributeList* before = Canvas ? &ComputedAttributes() : nullptr;
    Invalidate();
    const bool popped = TpsIntStack::Pop(id);
    // Popping an empty stack leaves the font as it was.
    if (Canvas && popped) ApplyChangedAttributesToCanvas(*before, *Canvas, ComputedAttributes());
    return popped;
}

void TpsStyleStack::Pop() {
    int id;
    PopStyle(id);
}

int64_t TpsStyleStack::GetValue(int attributeId) {
    // Qualified because the one-argument member of the same name hides the free function.
    return vorn::GetAttributeValue(ComputedAttributes(), attributeId);
}

int TpsStyleStack::GetLength(int attributeId) {
    return GetLengthValue(ComputedAttributes(), attributeId);
}

const TpsCSSAttributeList& TpsStyleStack::ApplyToCanvas() {
    PsAssert(Canvas != nullptr, "TpsStyleStack.ApplyToCanvas: no canvas bound");
    const TpsCSSAttributeList& list = ComputedAttributes();
    ApplyAttributesToCanvas(list, *Canvas);
    return list;
}

void TpsStyleStack::RestoreState(int slot) {
    Invalidate();
    TpsIntStack::RestoreState(slot);
}

} // namespace vorn
