"""{{app_name}}: the `{{cli_name}} {{sub_cli_name}}` subcommand.

Placeholder template of `bri-vane vurud-add-feature`. The agent replaces every {{...}} field:
the application is {{app_class_name}}, its logger "{{app_logger_name}}", its click command
cmd_{{cli_func_name}}, and it writes {{file_label}} files ending in {{target_file_extension}}.
"""

import os
import sys
from pathlib import Path

import click
from kelmtools import app_logging, fileIO

from . import agentbridge

for _stream in (sys.stdout, sys.stderr):
    if _stream.encoding and _stream.encoding.lower() != "utf-8":
        _stream.reconfigure(encoding="utf-8")

log = app_logging.lazy_logger("{{app_logger_name}}")

DEFAULT_YAML_CONTENT = """config:
  output_dir: "{{default_output_dir}}"
  goal_path: "{{default_goal_path}}"
  dozud_path: "{{default_dozud_path}}"
  default_model: "gemini-3.5-flash-m"
  backup_model:
    - "gemini-3.5-flash-l"
"""

OUTPUT_TMP = "_agy/generated-{{sub_cli_name}}{{target_file_extension}}"


class {{app_class_name}}:
    """{{app_name}}: gathers the input, lets the agent write a {{file_label}} and saves it."""

    def __init__(self, config_dict):
        self.config = config_dict.get("config", {})
        self.output_dir = self.config.get("output_dir", "{{default_output_dir}}")
        self.goal_path = Path(self.config.get("goal_path", "{{default_goal_path}}"))
        self.dozud_path = Path(self.config.get("dozud_path", "{{default_dozud_path}}"))
        self.default_model = agentbridge.resolve_model_name(
            self.config.get("default_model", "gemini-3.5-flash-m"))

    def _fetch_goal_and_dozud(self):
        repo = "https://github.com/brivane/bri-vane"
        for path, folder, label in ((self.goal_path, "_agy/goal", "Goal 設定檔"),
                                    (self.dozud_path, "_agy/dozud", "Dozud 設定檔")):
            path.parent.mkdir(parents=True, exist_ok=True)
            fileIO.load_or_download_content(
                path, f"{repo}/blob/master/{folder}/{path.name}", label=label, logger=log)
        return self.goal_path.exists() and self.dozud_path.exists()

    def run(self):
        if not self._fetch_goal_and_dozud():
            log.error("❌ 錯誤：找不到必要的 Goal 或 Dozud 設定檔，停止生成。")
            return False, "❌ 缺少必要的 Goal 或 Dozud 設定檔"

        selected = fileIO.scan_and_select_files(".", extensions=[".py", ".md"], label="輸入檔案")
        if not selected:
            return False, "未選取輸入檔案。"
        source_path, source_name = selected[0]

        user_req = fileIO.get_user_input_via_editor(
            "# 請輸入額外需求，存檔並關閉編輯器以繼續。\n", label="需求描述", logger=log)
        output_abs = os.path.abspath(OUTPUT_TMP).replace("\\", "/")
        prompt = (
            f"根據 @[{self.goal_path.resolve().as_posix()}] 的指示與 "
            f"@[{self.dozud_path.resolve().as_posix()}] 技能，\n"
            f"處理 @[{os.path.abspath(source_path).replace(chr(92), '/')}]，"
            f"產出{{file_label}}。\n"
            f"- 額外需求: {user_req or '無'}\n"
            f"請務必使用 `write_to_file` 工具，直接寫入到絕對路徑：`{output_abs}` 檔案中。\n"
        )
        log.debug(f"🔍 Agy Prompt: {prompt}")

        fileIO.remove_file(OUTPUT_TMP)
        success, result = agentbridge.run_agy(
            prompt=prompt, default_model=self.default_model, goal_path=self.goal_path,
            dozud_path=self.dozud_path, add_dot_dir=True)
        if not success:
            return False, f"AI 執行失敗: {result}"
        content = fileIO.load_local_file_content(OUTPUT_TMP, label="AI 產出", logger=log).strip()
        fileIO.remove_file(OUTPUT_TMP)
        if not content:
            return False, "AI 未產出任何內容。"

        fileIO.setup_output_dir(self.output_dir)
        out_path = fileIO.setup_output_file(
            self.output_dir, f"{source_name}{{target_file_extension}}", logger=log)
        saved, msg = fileIO.save_local_file_content(out_path, content, label="{{file_label}}",
                                                    logger=log)
        if not saved:
            return False, msg
        return True, f"成功產出: {out_path}"


@click.command(
    epilog="""\b
Examples:
  1. Generate config template:
     {{cli_name}} {{sub_cli_name}} --generate-config
\b
  2. Run with configuration:
     {{cli_name}} {{sub_cli_name}} -c config.yaml
\b
  3. Run with default settings (Default mode):
     {{cli_name}} {{sub_cli_name}}
\b
  4. Interactive config selection (when -c is provided without arguments):
     {{cli_name}} {{sub_cli_name}} -c
""")
@click.option("--config", "-c", type=click.Path(),
              help="Specify the YAML config file path. If -c is provided without arguments, "
                   "it will trigger interactive config selection.")
@click.option("--generate-config", is_flag=True,
              help="Generate config_{{config_filename_prefix}}_template.yaml")
@click.option("--debug", is_flag=True, help="Enable debug mode")
@click.option("--model", "-m", help="Specify the Gemini model to use")
def cmd_{{cli_func_name}}(config, generate_config, debug, model):
    """{{app_name}}"""
    if debug or os.environ.get("VURUD_DEBUG") == "1":
        os.environ["VURUD_DEBUG"] = "1"
        app_logging.setup_logging("Brivane", debug=True, file=None)

    if generate_config:
        path = fileIO.save_yaml_template(DEFAULT_YAML_CONTENT,
                                         "config_{{config_filename_prefix}}_template.yaml")
        click.echo(f"✅ Success! Template file created at: {path}")
        sys.exit(0)

    if config is None:
        config_dict = fileIO.load_yaml_string(DEFAULT_YAML_CONTENT, label="預設設定")
    else:
        if config == "":
            paths, names = fileIO.find_files_with_extensions(
                "./", extensions=[".yaml", ".yml"], recursive=False, prefix="config")
            if paths:
                click.echo("\n--- 💬 偵測到現有設定檔，請選擇一個使用 (直接按 Enter 取消) ---")
                chosen = fileIO.interactive_select_files(paths, names, extension="")
                if chosen:
                    config = chosen[0][0]
            if not config:
                click.echo("❌ Error: No configuration file selected or found.", err=True)
                sys.exit(1)
        if not os.path.exists(config):
            click.echo(f"❌ Error: Config file '{config}' does not exist.", err=True)
            sys.exit(1)
        config_dict = fileIO.load_yaml_config(config)
    if config_dict is None:
        click.echo("❌ Error: the configuration could not be loaded.", err=True)
        sys.exit(1)

    if model:
        config_dict.setdefault("config", {})["default_model"] = agentbridge.resolve_model_name(model)
        log.info(f"✅ 已手動指定 AI 模型：{model}")

    success, message = {{app_class_name}}(config_dict).run()
    if success:
        click.echo(f"✅ Done: {message}")
    else:
        click.echo(f"❌ Error: {message}", err=True)
        sys.exit(1)


if __name__ == "__main__":
    app_logging.setup_logging("Brivane", debug=False, file=None)
    cmd_{{cli_func_name}}()
