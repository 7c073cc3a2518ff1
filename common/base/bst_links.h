// Link surgery shared by the binary search trees with parent links (the
// red-black tree and the AVL tree set): rotations, extremes and in-order steps.
#ifndef KEL_COMMON_BASE_BST_LINKS_H
#define KEL_COMMON_BASE_BST_LINKS_H

namespace kel {
namespace bst {

// Node is any record with `parent`, `left` and `right` pointers to Node.
template <class Node>
Node* leftmost(Node* n) {
  if (!n) return n;
  while (n->left) n = n->left;
  return n;
}

template <class Node>
Node* rightmost(Node* n) {
  if (!n) return n;
  while (n->right) n = n->right;
  return n;
}

// The in-order successor: leftmost of the right subtree, else the first
// ancestor reached from a left child.
template <class Node>
Node* successor(Node* n) {
  if (n->right) return leftmost(n->right);
  Node* p = n->parent;
  while (p && n == p->right) {
    n = p;
    p = p->parent;
  }
  return p;
}

// Puts `with` (possibly NULL) where `old` hangs: in its parent's child link or the root.
template <class Node>
void replaceChild(Node*& root, Node* old, Node* with) {
  Node* p = old->parent;
  if (!p)
    root = with;
  else if (p->left == old)
    p->left = with;
  else
    p->right = with;
  if (with) with->parent = p;
}

// x's right child r takes x's place; x becomes r's left child.
template <class Node>
Node* rotateLeft(Node*& root, Node* x) {
  Node* r = x->right;
  x->right = r->left;
  if (r->left) r->left->parent = x;
  replaceChild(root, x, r);
  r->left = x;
  x->parent = r;
  return r;
}

// x's left child l takes x's place; x becomes l's right child.
template <class Node>
Node* rotateRight(Node*& root, Node* x) {
  Node* l = x->left;
  x->left = l->right;
  if (l->right) l->right->parent = x;
  replaceChild(root, x, l);
  l->right = x;
  x->parent = l;
  return l;
}

}  // namespace bst
}  // namespace kel

#endif  // KEL_COMMON_BASE_BST_LINKS_H
