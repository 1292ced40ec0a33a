# The archives' stages (README.md beside this file): each target's release workflow, which builds
# and tests its program, packs its archive and checks it; one target's, which release/targets.py
# names, also makes the source archive. Then the manual pages' lint.

# What the targets' workflows need: their compilers, their emulators and, for the cross-built
# Linux targets, Debian's own libraries for their architectures.
tools.linux-cross := $(tools.program) qemu-user $(linux_triplets:%=g++-%) $(linked.foreign)
tools.windows := $(tools.program) mandoc python3-pefile g++-mingw-w64-i686 g++-mingw-w64-x86-64

release_stages += $(targets:%=$(stamps)/%) $(stamps)/manual-lint
dist_stages += $(targets:%=$(stamps)/%)

$(targets:%=$(stamps)/%): $(stamps)/%: | $(stamps)
	$(start)
	cmake --workflow --preset release-$*
	$(finish)

# The manual pages that Linux installs and that the Windows archives carry as text.
manual_targets := $(source_target) $(firstword $(filter windows-%,$(targets)))
$(stamps)/manual-lint: $(manual_targets:%=$(stamps)/%)
	$(start)
	mandoc -T lint $(manual_targets:%=build-%/tovar.1)
	$(finish)
