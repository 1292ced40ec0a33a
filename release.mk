# The release: every file tovar publishes, made in dist/ and checked (docs/RELEASING.md). Each
# stage is a target, which hands its files on to the stages after it; make runs the stages that
# do not wait for each other side by side, and stops at the first that fails, with its log. Each
# release channel's stages stand in its folder under release/, with the packages they need.
#
#   make -f release.mk -j3 -O                  the release (the goal release)
#   make -f release.mk publish SITE=FOLDER ADDRESS=URL KEYS=FINGERPRINT[,FINGERPRINT]
#                                              once it has passed, its files laid out and signed
#                                              in the published tree SITE, served at ADDRESS
#   make -f release.mk publish-keys SITE=FOLDER ADDRESS=URL KEYS=FINGERPRINT[,FINGERPRINT]
#                                              a changed KEYS published between releases
#   make -f release.mk check-site SITE=FOLDER  a published tree, as fetched, checked against
#                                              the keys that KEYS has held
#   make -f release.mk -j3 -O check release    the development checks beside it, as CI runs it
#   make -f release.mk packages                the Debian packages that the stages need
#   make -f release.mk foreign-architectures   the Debian architectures that dpkg must add first
#   make -f release.mk linked-packages         the packages whose code the programs hold
#   make -f release.mk newest-packages         those, and the others that the stages want at
#                                              the newest version apt offers
#
# A stage that has passed leaves a stamp in build-release/, so that it is not run again, and the
# release, once all have, its record (release/publishing/record.sh). The stamps are of the commit
# they were made at: at another, make refuses to run a stage until the goal clean has removed
# them and dist/, for a release from scratch.
SHELL := bash
.SHELLFLAGS := -euo pipefail -c
.DEFAULT_GOAL := release
# The stages are programs of their own, not parts of this make: the builds they run choose their
# own parallelism instead of looking for this make's job slots.
unexport MAKEFLAGS
# Each stage says how long it took, when it ends, and leaves its stamp.
start = @date +%s >$@.start
finish = @printf -- '-- %s: %d s\n' $(@F) $$(($$(date +%s) - $$(cat $@.start))); touch $@

dist := dist
stamps := build-release
# $(call query,COMMAND): the list that COMMAND prints. make stops when COMMAND fails, below the
# reason COMMAND gives, since a stage handed a short or empty list would check less and pass.
query = $(shell $1)$(if $(filter-out 0,$(.SHELLSTATUS)),$(error $1 failed; its reason is above))
# $(call required,COMMAND): the same, and make stops when COMMAND prints nothing.
required = $(or $(call query,$1),$(error $1 printed nothing))
targets_of = $(call query,python3 release/targets.py $1)
# The targets, one per release workflow in CMakePresets.json, and the one whose workflow also
# makes the source archive, as release/targets.py reads them. The cross-built Linux targets may
# be none, but targets.py fails when a target built with their toolchain names no triplet.
targets := $(call required,python3 release/targets.py targets)
source_target := $(call required,python3 release/targets.py source-target)
# The cross-built Linux targets' GNU triplets, and the Debian architectures they name, which dpkg
# adds so that their libraries can be installed.
linux_triplets := $(call targets_of,triplets)
foreign_architectures := $(call targets_of,foreign-architectures)
# The GCC of the Debian release the programs are built on, whose major version names the packages
# of its libraries. The packages whose code the linker puts into a shipped program: the C library
# and GCC's libraries for each Linux architecture, and MinGW-w64's runtime and GCC. CI brings them
# to the newest version apt offers, and the archive tests fail on any that is older.
gcc := 12
linked.linux := libc6-dev libgcc-$(gcc)-dev libstdc++-$(gcc)-dev
linked.windows := mingw-w64-i686-dev mingw-w64-x86-64-dev gcc-mingw-w64-i686-posix \
  g++-mingw-w64-i686-posix gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix
linked.foreign := $(foreach architecture,$(foreign_architectures),\
  $(linked.linux:%=%:$(architecture)))
linked := $(linked.linux) $(linked.foreign) $(linked.windows)
newest.linked := $(linked)

# What each stage needs, beside make and bash: Debian packages, which `packages` lists and CI
# installs. The Windows stages also need 32-bit Wine, which tools/setup-wine32.sh sets up.
tools.program := cmake g++ make libgtest-dev googletest python3 man-db git dpkg-dev
tools.check := $(tools.program) valgrind time clang-format clang-tidy shellcheck pyflakes3
tools.bench := $(tools.program) valgrind time

.PHONY: release check publish publish-keys packages foreign-architectures linked-packages \
  newest-packages clean
release:
check: $(addprefix $(stamps)/,lint format tests dev asan clang-tidy memcheck without-gtest)

packages:
	@echo $(sort $(foreach stage,$(.VARIABLES),$(if $(filter tools.%,$(stage)),$($(stage)))))
foreign-architectures:
	@echo $(foreign_architectures)
linked-packages:
	@echo $(linked)
newest-packages:
	@echo $(sort $(foreach list,$(filter newest.%,$(.VARIABLES)),$($(list))))

clean:
	rm -rf $(dist) $(stamps)

# The stamps name the commit they are of; stamps of another commit, or of none named, count as
# nothing passed, and make refuses to run a stage beside them. The goals that run no stage are
# left alone: publishing checks the release's record itself.
commit = $(call required,git rev-parse HEAD)
$(stamps):
	mkdir -p $@
	echo $(commit) >$@/commit
stage_goals := $(filter-out clean packages foreign-architectures linked-packages newest-packages \
  publish publish-keys check-site,$(or $(MAKECMDGOALS),$(.DEFAULT_GOAL)))
stamped := $(if $(wildcard $(stamps)/commit),commit $(file <$(stamps)/commit),$(if $(wildcard \
  $(stamps)/*),an unknown commit))
ifneq ($(and $(stage_goals),$(stamped)),)
ifneq ($(stamped),commit $(commit))
$(error $(stamps)/ holds stages made at $(stamped), and the checkout is at commit $(commit): \
  make -f release.mk clean, then make the release again)
endif
endif

# The release channels' stages. The Debian packages' come first, so that their build root, which is
# mostly downloads, starts first.
include release/debian-packages/stages.mk
include release/archives/stages.mk
include release/apt-repository/stages.mk
include release/windows-installers/stages.mk
include release/installer/stages.mk
include release/reproducibility/stages.mk

# The publishing step's folder comes last: SHA256SUMS waits for every stage that puts files in
# dist/ (dist_stages), and the publishing step's goal for every channel's part of it.
include release/publishing/stages.mk

# The record that the release passed, which publishing requires: written once every stage of the
# release has passed, each channel having named its own (release_stages).
release: $(stamps)/release
$(stamps)/release: $(release_stages)
	bash release/publishing/record.sh write $(stamps) $(dist)

# The development checks. The README's test command, tests, uses the build folder of the target
# that makes the source archive, so that target's release workflow waits for it; memcheck and
# clang-tidy read the debug build's. Where both goals run, the other workflows wait for that
# command too, and the other checks for the source archive's workflow, which the Debian packages'
# stages wait for in turn: make gives a job slot that comes free to the next stage it has queued,
# in the order the goals name them, so that workflow would otherwise start last.
$(stamps)/lint: | $(stamps)
	$(start)
	shell_scripts=($$(git ls-files '*.sh' .ci/run 'debian/tests/*' ':!debian/tests/control')); \
	  python_scripts=($$(git ls-files '*.py')); \
	  (( $${#shell_scripts[@]} && $${#python_scripts[@]} )) || { \
	    echo "git ls-files listed no shell or no Python scripts to check" >&2; exit 1; }; \
	  shellcheck -S style "$${shell_scripts[@]}"; \
	  pyflakes3 "$${python_scripts[@]}"
	$(finish)
$(stamps)/format: | $(stamps)
	$(start)
	clang-format --dry-run --Werror src/*.h src/*.cpp tests/*.cpp bench/*.c
	$(finish)
$(stamps)/tests: | $(stamps)
	$(start)
	cmake --workflow --preset default
	$(finish)
$(targets:%=$(stamps)/%): | $(if $(filter check,$(MAKECMDGOALS)),$(stamps)/tests)
$(addprefix $(stamps)/,lint format dev asan without-gtest): \
  | $(if $(filter release,$(MAKECMDGOALS)),$(stamps)/$(source_target))
$(stamps)/dev $(stamps)/asan: $(stamps)/%: | $(stamps)
	$(start)
	cmake --workflow --preset $*
	$(finish)
$(stamps)/clang-tidy: $(stamps)/dev
	$(start)
	clang-tidy -p build-dev --quiet src/*.cpp tests/tovar_test.cpp
	$(finish)
# The debug build links dynamically, so memcheck sees every allocation.
$(stamps)/memcheck: $(stamps)/dev
	$(start)
	python3 tests/dialogue_test.py -k Transcripts \
	  valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
	  build-dev/tovar
	$(finish)
# A plain build without GoogleTest builds the program alone; the test presets stop, saying what
# is missing.
$(stamps)/without-gtest: | $(stamps)
	$(start)
	rm -rf build-no-gtest build-no-gtest-preset
	cmake -S . -B build-no-gtest -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON | tee $@.log
	grep -qx -- '-- GoogleTest not found: the unit tests are not built' $@.log
	cmake --build build-no-gtest
	test -x build-no-gtest/tovar
	! cmake --preset dev -B build-no-gtest-preset -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
	  >$@.log 2>&1 || { cat $@.log; echo "the test preset went on without GoogleTest" >&2; exit 1; }
	grep -q 'The tests need what is missing here: GoogleTest (libgtest-dev)' $@.log || { \
	  cat $@.log; echo "the test preset stopped, but not because GoogleTest is missing" >&2; \
	  exit 1; }
	$(finish)
