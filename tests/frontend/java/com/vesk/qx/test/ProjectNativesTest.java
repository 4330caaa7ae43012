// The project editor's natives in a real JVM (with -Xcheck:jni): the project, its presets, its
// translators, their rules and the common action natives, on a copy of the example project
// (written by the library's own project-file code) opened afresh for each family.
// Arguments: the path of libqx.so, then the path of the example project.
package com.vesk.qx.test;

import com.vesk.qx.jni.PresetJNI;
import com.vesk.qx.jni.ProjectJNI;
import com.vesk.qx.jni.QXHighLevel;
import com.vesk.qx.jni.RulesJNI;
import com.vesk.qx.jni.TTransAction;
import com.vesk.qx.jni.TTransMsg;
import com.vesk.qx.jni.TTransNoneAction;
import com.vesk.qx.jni.TTransUnknownAction;
import com.vesk.qx.jni.TranslatorJNI;
import com.vesk.qx.jni.VarOrNumber;
import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

public final class ProjectNativesTest {
    private ProjectNativesTest() {}

    static final String[] DEMO_PRESETS = {"Select", "Octave", "Fifth", "Controls", "Echo"};
    static final int OCTAVE = 1;
    static final int ECHO = 4;
    static final String MISSING_FOLDER = "/nonexistent-qx-folder/out.txt";

    static File scratch;
    static File project;

    // Opens a fresh copy of the example project: every family starts from the same state.
    static void open() throws Exception {
        Files.copy(new File(System.getProperty("qx.demo")).toPath(), project.toPath(),
                   StandardCopyOption.REPLACE_EXISTING);
        ProjectJNI.openProject(project.getPath(), null);
        Check.equal(DEMO_PRESETS, ProjectJNI.getPresetNames(), "the example's presets");
    }

    static List<String> lines(File file) throws Exception {
        return Files.readAllLines(file.toPath(), StandardCharsets.UTF_8);
    }

    // Records the callbacks of the rule natives, one line per call.
    public static final class RuleRecorder {
        final List<String> calls = new ArrayList<>();

        public void callbackSetOperation(int op) {
            calls.add("op " + op);
        }

        public void callbackSetOperands(boolean tv, int t, boolean av, int a, boolean bv, int b) {
            calls.add("operands " + tv + " " + t + " " + av + " " + a + " " + bv + " " + b);
        }

        public void callbackSetLabel(String label, String error) {
            calls.add("label [" + label + "] [" + error + "]");
        }

        public void callbackSetComparator(int comp) {
            calls.add("comparator " + comp);
        }

        public void callbackSetComparands(boolean lv, int l, boolean rv, int r, boolean xv, int x) {
            calls.add("comparands " + lv + " " + l + " " + rv + " " + r + " " + xv + " " + x);
        }
    }

    // A rule object without the comparands callback: enough for a rule without condition.
    public static final class NoComparands {
        final List<String> calls = new ArrayList<>();

        public void callbackSetOperation(int op) {
            calls.add("op " + op);
        }

        public void callbackSetOperands(boolean tv, int t, boolean av, int a, boolean bv, int b) {
            calls.add("operands");
        }

        public void callbackSetLabel(String label, String error) {
            calls.add("label");
        }

        public void callbackSetComparator(int comp) {
            calls.add("comparator " + comp);
        }
    }

    public static void main(String[] args) throws Exception {
        String library = args[0];
        System.setProperty("qx.demo", args[1]);
        scratch = Files.createTempDirectory("qx_project_natives").toFile();
        project = new File(scratch, "demo copy.vqxp");

        Check.run("libqx.so loads and the engine starts", () -> {
            System.load(library);
            QXHighLevel.nCreate(LibraryTest.APP);
            QXHighLevel.setCommandLineArgs(new String[0]);
            QXHighLevel.parseCommandLineArgs();
            QXHighLevel.loadSettingsFile();
            QXHighLevel.parseSettings();
            Check.equal(0, QXHighLevel.nInit(), "init");
            QXHighLevel.start();
        });

        Check.run("project: open, start, properties, saves and exports", () -> {
            open();
            Check.equal(project.getPath(), ProjectJNI.getLoadedFilename(), "loaded file");
            Check.equal(new String[] {"true", "Select", "true", "Octave", "true", "Fifth", "true", "Controls", "true",
                                      "Echo"},
                        ProjectJNI.getPresets(), "preset info");
            Check.isTrue(ProjectJNI.startProject(), "started");
            Check.isTrue(ProjectJNI.isProjectStarted(), "reported started");
            Check.equal(2, ProjectJNI.getLoadedProjectFileVersion(), "loaded version");
            Check.equal(2, ProjectJNI.getSupportedProjectFileVersion(), "supported version");
            Check.isTrue(ProjectJNI.hasProjectMIDIActionsPortsSet(), "the example sets its MIDI ports");
            // The example's generator writes every MIDI action as a raw pattern: eight incoming and
            // seven outgoing ones (Select's outgoing action is none), each one short message.
            Check.equal(15, ProjectJNI.convertProjectToSimpleMIDI(), "raw MIDI actions converted");
            Check.equal(0, ProjectJNI.convertProjectToSimpleMIDI(), "nothing left to convert");

            // key, value, changed?
            Object[][] properties = {
                {"Author", "Ann", true}, {"Author", "Ann", false}, {"Author", "Bea", true},
                {"absent", "", false}, {"Zeta", "last", true}, {null, "nameless", true},
            };
            for (Object[] p : properties)
                Check.equal(p[2], ProjectJNI.setProjectProperty((String) p[0], (String) p[1]), "set " + p[0] + "=" + p[1]);
            Check.equal(new String[] {"", "Author", "Zeta"}, ProjectJNI.getProjectPropertyKeys(), "keys in order");
            Check.equal(new String[] {"nameless", "Bea", "last"}, ProjectJNI.getProjectPropertyValues(), "values");
            Check.isTrue(ProjectJNI.hasProjectProperty("Author"), "Author present");
            Check.isTrue(!ProjectJNI.hasProjectProperty("absent"), "an absent key");
            Check.equal("", ProjectJNI.getProjectProperty("absent"), "absent value");
            Check.isTrue(ProjectJNI.setProjectProperty("Empty", "x") && ProjectJNI.setProjectProperty("Empty", ""),
                         "a value emptied");
            Check.isTrue(!ProjectJNI.hasProjectProperty("Empty"), "an empty value counts as absent");
            Check.isTrue(ProjectJNI.deleteProjectProperty("Zeta"), "deleted");
            Check.isTrue(!ProjectJNI.deleteProjectProperty("Zeta"), "deleted once only");

            File copy = new File(scratch, "autosave.vqxp");
            Check.isTrue(ProjectJNI.saveProjectCopyToTempFile(copy.getPath()), "temp copy written");
            List<String> saved = lines(copy);
            Check.isTrue(saved.contains("AutoSaveFor=" + project.getPath()), "AutoSaveFor names the project: " + saved);
            Check.isTrue(saved.stream().anyMatch(l -> l.matches("AutoSaveDate=\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d")),
                         "AutoSaveDate");
            Check.isTrue(saved.contains("[Preset.4]"), "the presets are in the copy");
            Check.isTrue(!ProjectJNI.saveProjectCopyToTempFile(MISSING_FOLDER), "a copy that cannot be written");
            Check.equal(project.getPath(), ProjectJNI.getLoadedFilename(), "a temp copy leaves the project's file");

            File text = new File(scratch, "project.txt");
            ProjectJNI.saveProjectAsTextFile(text.getPath());
            Check.isTrue(lines(text).contains("[x] Preset 4: Echo"), "the text export");
            Check.throwsExactly(Exception.class, "Error: cannot save file " + MISSING_FOLDER,
                                () -> ProjectJNI.saveProjectAsTextFile(MISSING_FOLDER));

            File other = new File(scratch, "saved.vqxp");
            Check.isTrue(ProjectJNI.saveProject(other.getPath()), "saved");
            Check.equal(other.getPath(), ProjectJNI.getLoadedFilename(), "the saved file is the project's now");
            ProjectJNI.closeProject();
            Check.equal(new String[0], ProjectJNI.getPresetNames(), "closed");
            ProjectJNI.openProject(other.getPath(), "ignored");
            Check.equal(DEMO_PRESETS, ProjectJNI.getPresetNames(), "the saved project reads back");
            Check.equal("Bea", ProjectJNI.getProjectProperty("Author"), "with its properties");
            Check.throwsExactly(Exception.class, "Error loading project",
                                () -> ProjectJNI.openProject(new File(scratch, "missing.vqxp").getPath(), null));
        });

        Check.run("presets: added, moved, renamed, deleted, pasted, exported, and absent ones", () -> {
            open();
            // index, name, expected position
            Object[][] adds = {{99, "Far", 5}, {-1, "Tail", 6}, {0, "Head", 0}, {3, "Far", -1}, {2, "far", 2}};
            for (Object[] a : adds)
                Check.equal(a[2], PresetJNI.addPreset((Integer) a[0], (String) a[1]), "addPreset " + a[1]);
            Check.equal(new String[] {"Head", "Select", "far", "Octave", "Fifth", "Controls", "Echo", "Far", "Tail"},
                        ProjectJNI.getPresetNames(), "after adding");
            Check.equal(7, PresetJNI.getPresetIndex("Far"), "exact name");
            Check.equal(-1, PresetJNI.getPresetIndex("FAR"), "case matters");

            // from, to, moved?
            Object[][] moves = {{3, 99, true}, {-1, 0, false}, {99, 0, false}, {2, 2, false}, {8, -5, true}};
            for (Object[] m : moves)
                Check.equal(m[2], PresetJNI.movePreset((Integer) m[0], (Integer) m[1]), "move " + m[0] + "->" + m[1]);
            Check.equal(new String[] {"Octave", "Head", "Select", "far", "Fifth", "Controls", "Echo", "Far", "Tail"},
                        ProjectJNI.getPresetNames(), "after moving");

            // index, name, renamed?, name afterwards
            Object[][] renames = {{1, "  Top ", true, "Top"}, {1, "Top", false, "Top"}, {1, "   ", false, "Top"},
                                  {99, "x", false, ""}};
            for (Object[] r : renames) {
                Check.equal(r[2], PresetJNI.renamePreset((Integer) r[0], (String) r[1]), "rename to [" + r[1] + "]");
                Check.equal(r[3], PresetJNI.getPresetName((Integer) r[0]), "name of " + r[0]);
            }
            Check.isTrue(!PresetJNI.deletePreset(99) && !PresetJNI.deletePreset(-1), "absent presets are not deleted");
            Check.isTrue(PresetJNI.deletePreset(1), "deleted");
            Check.equal(8, PresetJNI.getPresetCount(), "one fewer");

            PresetJNI.setPresetActive(0, false);
            PresetJNI.setAlwaysActive(0, true);
            PresetJNI.setComments(0, "line one\nline two");
            Check.isTrue(!PresetJNI.isPresetActive(0) && PresetJNI.isAlwaysActive(0), "flags");
            Check.equal("line one\nline two", PresetJNI.getComments(0), "comments");
            Check.equal(2, PresetJNI.getTranslatorCount(0), "Octave's translators");

            // The answers for an absent preset.
            for (int absent : new int[] {-1, 99}) {
                Check.equal("", PresetJNI.getPresetName(absent), "name of " + absent);
                Check.equal("", PresetJNI.getComments(absent), "comments of " + absent);
                Check.isTrue(!PresetJNI.isPresetActive(absent) && !PresetJNI.isAlwaysActive(absent), "flags " + absent);
                Check.equal(-1, PresetJNI.getTranslatorCount(absent), "translator count of " + absent);
                Check.equal(null, PresetJNI.getClipboardData(absent), "clipboard of " + absent);
                Check.equal(null, PresetJNI.exportAsText(absent), "text of " + absent);
                PresetJNI.setPresetActive(absent, true);
                PresetJNI.setComments(absent, null);
            }
            Check.equal(8, PresetJNI.getPresetCount(), "nothing changed by the absent ones");

            String[] clip = PresetJNI.getClipboardData(0);
            Check.isTrue(Arrays.asList(clip).contains("Name=Octave"), "the clipboard holds the section: "
                         + Arrays.toString(clip));
            Check.isTrue(PresetJNI.addFromClipboardData(clip, 2), "pasted");
            Check.equal("Octave (1)", PresetJNI.getPresetName(2), "a pasted preset gets a unique name");
            Check.equal(2, PresetJNI.getTranslatorCount(2), "with the translators");
            Check.isTrue(!PresetJNI.addFromClipboardData(new String[] {"nothing=here"}, 0), "a paste without content");
            Check.isTrue(!PresetJNI.addFromClipboardData(null, 0), "a null paste");
            Check.equal(9, PresetJNI.getPresetCount(), "failed pastes leave nothing behind");

            String[] text = PresetJNI.exportAsText(2);
            Check.equal("[ ] Preset 2: Octave (1)", text[0], "the header: switched off, as the copied preset was");
            File file = new File(scratch, "preset.txt");
            PresetJNI.savePresetAsTextFile(file.getPath(), 2);
            Check.equal(String.join("\n", text) + "\n",
                        new String(Files.readAllBytes(file.toPath()), StandardCharsets.UTF_8), "the file holds the text");
            Check.throwsExactly(Exception.class, "Error: preset 99 not found.",
                                () -> PresetJNI.savePresetAsTextFile(file.getPath(), 99));
            Check.throwsExactly(Exception.class, "Error: cannot save file " + MISSING_FOLDER,
                                () -> PresetJNI.savePresetAsTextFile(MISSING_FOLDER, 2));
        });

        Check.run("translators: added, moved, deleted, flags, rows, clipboard and absent ones", () -> {
            open();
            Check.equal(2, TranslatorJNI.getTranslatorCount(OCTAVE), "Octave's translators");
            // index, name, expected position
            Object[][] adds = {{-1, "Tail", 2}, {0, "Head", 0}, {4, "End", 4}, {6, "Beyond", -1}};
            for (Object[] a : adds)
                Check.equal(a[2], TranslatorJNI.addTranslator(OCTAVE, (Integer) a[0], (String) a[1]), "add " + a[1]);
            Check.equal(5, TranslatorJNI.getTranslatorCount(OCTAVE), "nothing added beyond the end");
            Check.equal(new String[] {"true", "Head", "", "", ""}, TranslatorJNI.getTranslator(OCTAVE, 0),
                        "an empty translator's row");
            String[] row = TranslatorJNI.getTranslator(OCTAVE, 1);
            Check.equal("Note On an octave up", row[1], "a loaded translator's name");
            long handle = TTransMsg.nInit(OCTAVE, 1);
            Check.equal(TTransMsg.nGetInDisplayString(handle), row[2], "incoming text");
            Check.equal(TTransMsg.nGetOutDisplayString(handle), row[3], "outgoing text");
            Check.equal("2 rules", TTransMsg.nGetRulesDisplayString(handle), "rules text");
            Check.equal("swallow,2 rules", row[4], "the row's options carry the rules");
            Check.equal("swallow", TTransMsg.nGetOptionsDisplayString(handle), "the handle's leave them out");
            Check.equal(25, TranslatorJNI.getTranslators(OCTAVE).length, "five rows of five");

            TranslatorJNI.moveTranslator(OCTAVE, 0, 4);
            TranslatorJNI.moveTranslator(OCTAVE, 0, 9);  // out of range: nothing
            Check.equal("Head", TranslatorJNI.getTranslatorName(OCTAVE, 4), "moved to the end");
            Check.equal("Note On an octave up", TranslatorJNI.getTranslatorName(OCTAVE, 0), "the rest moved up");
            TranslatorJNI.deleteTranslator(OCTAVE, 4);
            Check.equal(4, TranslatorJNI.getTranslatorCount(OCTAVE), "deleted");

            // The flags of translator 0: the example's options say active, no stop, no pass-through.
            Check.isTrue(TranslatorJNI.getSwallow(OCTAVE, 0), "swallowed as loaded");
            TranslatorJNI.setTranslatorSwallow(OCTAVE, 0, false);
            TranslatorJNI.setStopProcessing(OCTAVE, 0, true);
            TranslatorJNI.setTranslatorEnabled(OCTAVE, 0, false);
            TranslatorJNI.renameTranslator(OCTAVE, 0, "  as typed ");
            Check.isTrue(!TranslatorJNI.getSwallow(OCTAVE, 0) && TranslatorJNI.getStopProcessing(OCTAVE, 0)
                         && !TranslatorJNI.isTranslatorEnabled(OCTAVE, 0), "flags read back");
            Check.equal("  as typed ", TranslatorJNI.getTranslatorName(OCTAVE, 0), "the name as typed");
            String[] clip = TranslatorJNI.getClipboardData(OCTAVE, 0);
            Check.equal(4, clip.length, "four clipboard lines");
            Check.equal("Name=  as typed ", clip[0], "name line");
            Check.isTrue(clip[3].startsWith("Options=Actv00Stop01OutO01"), "the options line holds the flags: " + clip[3]);
            Check.equal("false", TranslatorJNI.getTranslator(OCTAVE, 0)[0], "the row shows it off");
            Check.isTrue(TranslatorJNI.getTranslator(OCTAVE, 0)[4].contains("disabled"), "and says so");
            TranslatorJNI.setTranslatorSwallow(OCTAVE, 0, true);
            Check.isTrue(TranslatorJNI.getClipboardData(OCTAVE, 0)[3].contains("OutO00"), "swallowing clears OutO");

            Check.isTrue(TranslatorJNI.addFromClipboardData(OCTAVE, clip, 1), "pasted");
            Check.equal(clip[1], TranslatorJNI.getClipboardData(OCTAVE, 1)[1], "the pasted incoming action");
            Check.isTrue(!TranslatorJNI.addFromClipboardData(OCTAVE, clip, 99), "pasted beyond the end");
            Check.isTrue(!TranslatorJNI.addFromClipboardData(99, clip, 0), "pasted into an absent preset");
            Check.equal(5, TranslatorJNI.getTranslatorCount(OCTAVE), "one paste took");
            Check.equal("[ ] Translator 1.1:   as typed ", TranslatorJNI.exportAsText(OCTAVE, 1)[0], "text header");

            Check.equal(1, TranslatorJNI.nGetActionType(OCTAVE, 0, false), "a MIDI action");
            TranslatorJNI.removeAction(OCTAVE, 0, false);
            Check.equal(0, TranslatorJNI.nGetActionType(OCTAVE, 0, false), "removed");
            Check.equal(1, TranslatorJNI.nGetActionType(OCTAVE, 0, true), "the other side stays");

            // The answers for an absent translator or preset.
            int[][] absent = {{OCTAVE, 99}, {99, 0}, {OCTAVE, -1}, {-1, 0}};
            for (int[] a : absent) {
                String where = a[0] + "." + a[1];
                Check.equal(new String[0], TranslatorJNI.getTranslator(a[0], a[1]), "row " + where);
                Check.isTrue(!TranslatorJNI.isTranslatorEnabled(a[0], a[1]) && !TranslatorJNI.getSwallow(a[0], a[1])
                             && !TranslatorJNI.getStopProcessing(a[0], a[1]), "flags " + where);
                Check.equal("", TranslatorJNI.getTranslatorName(a[0], a[1]), "name " + where);
                Check.equal(-1, TranslatorJNI.nGetActionType(a[0], a[1], true), "type " + where);
                Check.equal(null, TranslatorJNI.getClipboardData(a[0], a[1]), "clipboard " + where);
                Check.equal(null, TranslatorJNI.exportAsText(a[0], a[1]), "text " + where);
                TranslatorJNI.setTranslatorEnabled(a[0], a[1], true);
                TranslatorJNI.renameTranslator(a[0], a[1], null);
                TranslatorJNI.removeAction(a[0], a[1], true);
            }
            Check.equal(null, TranslatorJNI.getTranslators(99), "rows of an absent preset");
            Check.equal(0, TranslatorJNI.getTranslatorCount(99), "count of an absent preset");
            Check.throwsExactly(Exception.class, "internal error: preset with index '99' not found [add Translator]",
                                () -> TranslatorJNI.addTranslator(99, 0, "x"));
            Check.throwsExactly(Exception.class, "internal error: preset with index '99' not found [delTranslator]",
                                () -> TranslatorJNI.deleteTranslator(99, 0));
            Check.throwsExactly(Exception.class, "internal error: translator with index '99' not found [delTranslator]",
                                () -> TranslatorJNI.deleteTranslator(OCTAVE, 99));
            Check.throwsExactly(Exception.class, "internal error: preset with index '99' not found [moveTranslator]",
                                () -> TranslatorJNI.moveTranslator(99, 0, 1));

            Check.equal(0L, TTransMsg.nInit(OCTAVE, 99), "no handle for an absent translator");
            Check.throwsExactly(Exception.class, "Internal error: index out of bounds (translator=0, preset=-1)",
                                () -> TTransMsg.nInit(-1, 0));
            Check.equal("", TTransMsg.nGetInDisplayString(0), "null handle");
            Check.equal("", TTransMsg.nGetRulesDisplayString(0), "null handle");
            Check.isTrue(!TTransMsg.nIsActive(0), "null handle");
        });

        Check.run("rules: counted, shown, added, parsed, errors per line, and filled into Java objects", () -> {
            open();
            Check.equal(2, RulesJNI.getRuleCount(OCTAVE, 0), "the example's rules");
            Check.equal("if ga!=0 then exit rules, skip Outgoing Action", RulesJNI.getRuleDisplayText(OCTAVE, 0, 0),
                        "a rule's text");
            Check.equal("", RulesJNI.getRuleErrorText(OCTAVE, 0, 0), "no error");
            Check.equal(null, RulesJNI.getRuleDisplayText(OCTAVE, 0, 2), "past the end");
            Check.equal(null, RulesJNI.getRuleErrorText(OCTAVE, 99, 0), "absent translator");
            Check.equal(0, RulesJNI.getRuleCount(99, 0), "absent preset");

            int fresh = TranslatorJNI.addTranslator(OCTAVE, -1, "rules");
            // index, conditional, operation, added?
            Object[][] adds = {{0, false, 13, true}, {-5, true, 0, true}, {99, false, 16, true},
                               {0, false, 20, false}, {0, false, -1, false}};
            for (Object[] a : adds)
                Check.equal(a[3], RulesJNI.addRule(OCTAVE, fresh, (Integer) a[0], (Boolean) a[1], (Integer) a[2]),
                            "addRule op " + a[2]);
            Check.isTrue(!RulesJNI.addRule(OCTAVE, 99, 0, false, 0), "absent translator");
            Check.equal(3, RulesJNI.getRuleCount(OCTAVE, fresh), "three added");
            Check.isTrue(RulesJNI.getRuleDisplayText(OCTAVE, fresh, 1).startsWith("// "), "the comment rule");
            RuleRecorder first = new RuleRecorder();
            Check.isTrue(RulesJNI.nPopulateRule(first, OCTAVE, fresh, 0), "filled");
            Check.equal(Arrays.asList("op 0", "operands true 1 false 0 false 0", "comparator 1",
                                      "comparands false 0 false 0 false 0"),
                        first.calls, "a new conditional assignment, inserted at the front");

            Check.equal(null, RulesJNI.parseCode(OCTAVE, fresh, "pp = 1\r\nif pp > 0 then qq = pp + 2"), "parsed");
            Check.equal(2, RulesJNI.getRuleCount(OCTAVE, fresh), "the rules replaced");
            Check.equal(new String[] {"Line 3: parse error: syntax error"},
                        RulesJNI.parseCode(OCTAVE, fresh, "pp = 1\nqq = 2\nthis is bad\nrr = 3"), "one bad line");
            Check.isTrue(RulesJNI.isErronous(OCTAVE, fresh, 2) && !RulesJNI.isErronous(OCTAVE, fresh, 3),
                         "the bad line is an error rule");
            Check.equal("syntax error", RulesJNI.getRuleErrorText(OCTAVE, fresh, 2), "with its message");
            Check.equal(null, RulesJNI.parseCode(OCTAVE, 99, "pp = 1"), "absent translator");

            RulesJNI.parseCode(OCTAVE, fresh, "pp = 1\nqq = 2");
            RulesJNI.parseLine(OCTAVE, fresh, 5, "rr = 3");
            Check.equal(6, RulesJNI.getRuleCount(OCTAVE, fresh), "grown up to the index");
            Check.equal("rr=3", RulesJNI.getRuleDisplayText(OCTAVE, fresh, 5), "parsed into the last");
            RulesJNI.parseLine(OCTAVE, fresh, -1, "rr = 4");
            RulesJNI.parseLine(OCTAVE, 99, 0, "rr = 4");
            Check.throwsExactly(Exception.class, "double quote expected",
                                () -> RulesJNI.parseLine(OCTAVE, fresh, 0, "goto end"));
            Check.isTrue(RulesJNI.isErronous(OCTAVE, fresh, 0), "the failed line stays as an error rule");
            Check.throwsExactly(IllegalArgumentException.class,
                                "parseLine: rule index 1000000000 is beyond the 65535 rules a translator can hold",
                                () -> RulesJNI.parseLine(OCTAVE, fresh, 1_000_000_000, "pp = 1"));
            Check.equal(6, RulesJNI.getRuleCount(OCTAVE, fresh), "nothing grown by a refused index");

            // source line, callbacks
            Object[][] fills = {
                {"pp = 5", Arrays.asList("op 0", "operands true 1 false 5 false 0", "comparator 6")},
                {"if pp > 3 then qq = pp + 1",
                 Arrays.asList("op 1", "operands true 2 true 1 false 1", "comparator 5",
                               "comparands true 1 false 3 false 0")},
                {"label \"x\"", Arrays.asList("op 12", "label [x] []", "comparator 6")},
                {"goto end", Arrays.asList("op 14", "label [goto end] [double quote expected]", "comparator 6")},
                {"skip next rule", Arrays.asList("op 16", "comparator 6")},
            };
            for (Object[] f : fills) {
                RuleRecorder recorder = new RuleRecorder();
                Check.isTrue(RulesJNI.nParseRule(recorder, (String) f[0]), "nParseRule " + f[0]);
                Check.equal(f[1], recorder.calls, "callbacks of " + f[0]);
            }
            NoComparands partial = new NoComparands();
            Check.isTrue(RulesJNI.nParseRule(partial, "pp = 5"), "an unconditional rule needs no comparands");
            Check.throwsExactly(Exception.class, "Internal error: cannot get callbackSetComparands method ID",
                                () -> RulesJNI.nParseRule(new NoComparands(), "if pp > 3 then qq = 1"));
            Check.throwsExactly(Exception.class, "Internal error: cannot get callbackSetOperation method ID",
                                () -> RulesJNI.nParseRule(new Object(), "pp = 5"));
            Check.isTrue(!RulesJNI.nPopulateRule(new RuleRecorder(), OCTAVE, fresh, 99), "an absent rule");
        });

        Check.run("common action natives: delays, none and unknown actions, values", () -> {
            open();
            long echo = TTransAction.nInit(ECHO, 0, false);
            Check.isTrue(echo != 0, "the echo's outgoing action");
            Check.equal(2, TTransAction.nGetActionDelayType(echo), "milliseconds");
            Check.isTrue(!TTransAction.nGetActionDelayIsVar(echo), "a number");
            Check.equal(250, TTransAction.nGetActionDelayValue(echo), "250 ms");
            TTransAction.nSetActionDelayType(echo, 7);
            TTransAction.nSetActionDelay(echo, true, 12);
            Check.equal(7, TTransAction.nGetActionDelayType(echo), "any unit is kept");
            Check.isTrue(TTransAction.nGetActionDelayIsVar(echo), "now a variable");
            Check.equal(12, TTransAction.nGetActionDelayValue(echo), "its index");
            Check.equal(0, TTransAction.nGetActionDelayType(0), "null handle");
            Check.equal(0, TTransAction.nGetActionDelayValue(0), "null handle");
            Check.isTrue(!TTransAction.nGetActionDelayIsVar(0), "null handle");
            TTransAction.nSetActionDelay(0, true, 1);
            Check.equal(0L, TTransAction.nInit(ECHO, 99, true), "absent translator");
            Check.throwsExactly(Exception.class, "internal error: index out of bounds (translator=0, preset=-1)",
                                () -> TTransAction.nInit(-1, 0, true));

            Check.isTrue(TTransNoneAction.nInit(0, 0, false) != 0, "Select's outgoing none action");
            Check.throwsExactly(Exception.class, "internal error: 1.0: TransAction of type 7 requested, but got type 1!",
                                () -> TTransNoneAction.nInit(OCTAVE, 0, true));
            Check.equal(0L, TTransNoneAction.nInit(OCTAVE, 99, true), "absent translator");

            String[] clip = TranslatorJNI.getClipboardData(OCTAVE, 0);
            clip[1] = "Incoming=Zzzz 1234";  // a kind this build does not know
            Check.isTrue(TranslatorJNI.addFromClipboardData(OCTAVE, clip, 0), "pasted");
            Check.equal(0, TranslatorJNI.nGetActionType(OCTAVE, 0, true), "kept as an unknown action");
            long unknown = TTransUnknownAction.nInit(OCTAVE, 0, true);
            Check.equal("Zzzz 1234", TTransUnknownAction.__getExportString(unknown), "its text kept whole");
            Check.equal("MID190oopp", TTransUnknownAction.__getExportString(TTransUnknownAction.nInit(OCTAVE, 1, true)),
                        "any kind's text");
            Check.equal("", TTransUnknownAction.__getExportString(0), "null handle");

            // text, number (null: throws)
            Object[][] numbers = {{"", 0}, {null, 0}, {"42", 42}, {"-0x1F", -31}, {"0x7fffffff", 0x7fffffff},
                                  {"12ab", null}, {"0X1F", null}, {" 1", null}, {"1 ", null}};
            for (Object[] n : numbers) {
                if (n[1] == null)
                    Check.throwsExactly(IllegalArgumentException.class, "field is not a number",
                                        () -> VarOrNumber.nParseNumber((String) n[0]));
                else
                    Check.equal(n[1], VarOrNumber.nParseNumber((String) n[0]), "number [" + n[0] + "]");
            }
            Object[][] names = {{"GA", 10}, {"Z9", 729}, {"ppq", 1}, {"oo", 0}, {"a1", -1}, {"p", -1}, {"", -1},
                                {null, -1}};
            for (Object[] n : names)
                Check.equal(n[1], VarOrNumber.nGetVariableIndex((String) n[0]), "index of " + n[0]);
            Object[][] indexes = {{0, "oo"}, {9, "xx"}, {36, "g0"}, {729, "z9"}, {312, ""}, {-1, ""}, {730, ""}};
            for (Object[] i : indexes)
                Check.equal(i[1], VarOrNumber.nGetVariableFromIndex((Integer) i[0]), "name of " + i[0]);
        });

        Check.run("the end: project closed, master freed", () -> {
            ProjectJNI.closeProject();
            Check.equal(0, PresetJNI.getPresetCount(), "no presets");
            QXHighLevel.delete();
        });
        Check.finish();
    }
}
