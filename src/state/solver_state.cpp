/*
 * Gives the run's arrays their sizes and looks up conductivities in the block map. Allocation sets
 * nodeCount, from which both setters size their optional arrays; called before it, they would size
 * them to one element.
 */
#include "state/solver_state.h"

#include <iterator>

namespace ductflow {

void SolverState::allocate(int niNodes, int njNodes) {
  ni = niNodes;
  nj = njNodes;
  iEnd = ni - 1;
  jEnd = nj - 1;
  nodeCount = nj * ni;

  // The extra element makes the last 1-based index valid: a 5 x 4 grid gets 21 per node array, and
  // node(5, 4) = 16 + 4 = 20.
  const auto nx = static_cast<std::size_t>(ni) + 1;
  const auto ny = static_cast<std::size_t>(nj) + 1;
  const auto nn = static_cast<std::size_t>(nodeCount) + 1;

  rowStart.assign(nx, 0);
  for (auto* a : {&x, &xNode, &fracX}) a->assign(nx, 0.0f);
  for (auto* a : {&y, &yNode, &fracY, &r}) a->assign(ny, 0.0f);
  Field* const nodeArrays[] = {&u,         &v,      &p,      &pCorr, &t,           &massFluxE,
                               &massFluxN, &dpdx,   &dpdy,   &uOld,  &vOld,        &tOld,
                               &uOlder,    &vOlder, &tOlder, &aE,    &aW,          &aN,
                               &aS,        &aP,     &rhs,    &rhsV,  &invCentralU, &invCentralV};
  static_assert(std::size(nodeArrays) == kNodeArrays);
  for (Field* f : nodeArrays) f->assign(nn, 0.0f);
  for (int i = 1; i <= ni; ++i) rowStart[static_cast<std::size_t>(i)] = (i - 1) * nj;
}

void SolverState::setSimplecCoupling(bool simplec) {
  simplecCoupling = simplec;
  if (simplec) {
    linkSums.assign(static_cast<std::size_t>(nodeCount) + 1, 0.0f);
  } else {
    // Clearing alone keeps the capacity; the shrink asks for the memory back.
    linkSums.clear();
    linkSums.shrink_to_fit();
  }
}

void SolverState::setPseudoTimeStep(float step, float courant) {
  pseudoTimeStep = step;
  pseudoCourant = courant;
  if (step > 0.0f || courant > 0.0f) {
    pseudoTerms.assign(static_cast<std::size_t>(nodeCount) + 1, 0.0f);
  } else {
    pseudoTerms.clear();
    pseudoTerms.shrink_to_fit();
  }
}

float SolverState::conductivityRatio(int ij) const {
  // Must come first: allocate does not size cellBlock.
  if (!hasBlocks) return 1.0f;
  const int b = cellBlock[static_cast<std::size_t>(ij)];
  if (b == 0) return 1.0f;
  const SolidBlock& block = blocks[static_cast<std::size_t>(b - 1)];
  // For a block held at a temperature, value is that temperature, not a ratio.
  return block.heat == BlockHeat::Conducting ? block.value : 1.0f;
}

}  // namespace ductflow
