#pragma once

// Removes what the writers of instances no longer running left beside their destinations: the
// hidden files listed in their journals, and the hidden folders of split sets, whose older
// volumes the ZIP kit puts back first. Run once at start-up, before this instance writes.
// Answers how many went.
int removeAbandonedWrites();
